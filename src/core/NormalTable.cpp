/*
 * Builds unit normals by cutting a sphere into small triangles: the corners of an icosahedron give
 * 20 faces, each face is gridded along great-circle arcs, and each small triangle contributes the
 * normal of its flat plane. The table is made on the first GetNormalTable call and shared by later
 * ones, RandomUnitVector's included. An entry's index follows from the loop order, so faces, rows
 * and columns must keep theirs.
 */
#include "core/NormalTable.h"

#include "platform/crt/Random.h"

#include <array>
#include <cmath>

namespace
{

constexpr int FACE_COUNT = 20;
constexpr int SUBDIVISIONS = 16;
constexpr int ENTRIES_PER_FACE = SUBDIVISIONS * SUBDIVISIONS;
static_assert(FACE_COUNT * ENTRIES_PER_FACE == NORMAL_TABLE_SIZE);

// Built in double precision so that every entry is within a few millionths of the exact rule.
struct Vec
{
    double x, y, z;
    Vec operator+(const Vec& v) const { return {x + v.x, y + v.y, z + v.z}; }
    Vec operator-(const Vec& v) const { return {x - v.x, y - v.y, z - v.z}; }
    Vec operator*(double f) const { return {x * f, y * f, z * f}; }
    double Dot(const Vec& v) const { return x * v.x + y * v.y + z * v.z; }
    Vec Cross(const Vec& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
    Vec Unit() const { return *this * (1.0 / std::sqrt(Dot(*this))); }
};

// Spherical interpolation between two unit vectors.
Vec Arc(const Vec& a, const Vec& b, double t)
{
    // Rounding can push the dot product of near-equal unit vectors just past 1, where acos gives
    // NaN. Equal vectors return early, as sin 0 would be the divisor below.
    const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, a.Dot(b))));
    if (theta == 0.0)
        return a;
    const double s = std::sin(theta);
    return a * (std::sin((1 - t) * theta) / s) + b * (std::sin(t * theta) / s);
}

// Grid point P(r, j) of a face: j / r of the way between the points r / 16 along A-L and A-R.
Vec GridPoint(const Vec& apex, const Vec& left, const Vec& right, int r, int j)
{
    // Row 0 is the apex alone; j / r would divide by zero.
    if (r == 0)
        return apex;
    const double along = double(r) / SUBDIVISIONS;
    return Arc(Arc(apex, left, along), Arc(apex, right, along), double(j) / r);
}

// The corners may come in either winding: a normal pointing towards the sphere's centre is turned
// round.
C3DVector OutwardNormal(const Vec& a, const Vec& b, const Vec& c)
{
    Vec n = (b - a).Cross(c - a).Unit();
    if (n.Dot(a + b + c) < 0)
        n = n * -1.0;
    return C3DVector(float(n.x), float(n.y), float(n.z));
}

std::array<C3DVector, NORMAL_TABLE_SIZE> BuildNormalTable()
{
    const double pi = std::acos(-1.0);
    // Radius and height squared add up to 4/5 + 1/5 = 1, so the ring corners are unit vectors like
    // the poles, as Arc requires.
    const double ringRadius = 2.0 / std::sqrt(5.0);
    const double ringHeight = 1.0 / std::sqrt(5.0);
    Vec lower[5];
    Vec upper[5];
    for (int i = 0; i < 5; ++i)
    {
        const double b = 2 * pi * i / 5;
        const double t = b + pi / 5;
        lower[i] = {ringRadius * std::cos(b), -ringHeight, ringRadius * std::sin(b)};
        upper[i] = {ringRadius * std::cos(t), ringHeight, ringRadius * std::sin(t)};
    }
    const Vec south{0, -1, 0};
    const Vec north{0, 1, 0};

    // (apex, left, right) per face, in table order.
    Vec faces[FACE_COUNT][3];
    for (int i = 0; i < 5; ++i)
    {
        const int next = (i + 1) % 5;
        const int previous = (i + 4) % 5;
        faces[i][0] = south, faces[i][1] = lower[i], faces[i][2] = lower[next];
        faces[5 + i][0] = lower[i], faces[5 + i][1] = upper[previous], faces[5 + i][2] = upper[i];
        faces[10 + i][0] = upper[i], faces[10 + i][1] = lower[next], faces[10 + i][2] = lower[i];
        faces[15 + i][0] = north, faces[15 + i][1] = upper[next], faces[15 + i][2] = upper[i];
    }

    std::array<C3DVector, NORMAL_TABLE_SIZE> table;
    int entry = 0;
    for (const auto& face : faces)
    {
        auto p = [&](int r, int j) { return GridPoint(face[0], face[1], face[2], r, j); };
        // Row r holds r + 1 triangles pointing to the apex and r between them, 2r + 1 in all, so
        // it starts at r * r within the face: face 2, row 3, j = 1 fills entries 523 and 524.
        for (int r = 0; r < SUBDIVISIONS; ++r)
            for (int j = 0; j <= r; ++j)
            {
                table[entry++] = OutwardNormal(p(r, j), p(r + 1, j), p(r + 1, j + 1));
                if (j < r)
                    table[entry++] = OutwardNormal(p(r, j), p(r + 1, j + 1), p(r, j + 1));
            }
    }
    return table;
}

} // namespace

const C3DVector* GetNormalTable()
{
    // C++ runs the initialiser of a local static once, even if several threads arrive together.
    static const std::array<C3DVector, NORMAL_TABLE_SIZE> table = BuildNormalTable();
    return table.data();
}

C3DVector RandomUnitVector()
{
    return GetNormalTable()[platform::rand() % NORMAL_TABLE_SIZE];
}
