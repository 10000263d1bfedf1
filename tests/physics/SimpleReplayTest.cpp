// Replays: 200 balls falling onto a floor, some obstacles and each other for 1,000 steps give the
// same positions to the bit, twice in one process (the move's shared scratch and pass stamp carried
// over) and in a second process of this program.
#include "SimpleBodyFixture.h"

#include "support/TempDir.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace physicstest;

namespace
{

constexpr const char* kReplayOutput = "SIMPLE_REPLAY_OUTPUT";
constexpr int kBodies = 200;
constexpr int kSteps = 1000;

// The bit patterns of every ball's final position and velocity.
std::vector<uint32_t> RunReplay()
{
    auto octree = std::make_unique<COctree>();
    octree->CreateRoot(CBox(C3DVector(-512, -512, -512), C3DVector(512, 512, 512)));
    CPhysicsWorldSettings settings;
    settings.m_gravity = C3DVector(0, 0, -kGravity);
    settings.m_hierarchy = octree.get();
    CPhysicsWorld* world = CreatePhysicsWorld(&settings);

    std::vector<std::unique_ptr<CCollisionObject>> objects;
    auto add = [&](CCollisionBody* body) {
        objects.push_back(std::make_unique<CCollisionObject>());
        objects.back()->SetCollisionBody(body);
    };
    add(new CRigidBody(Desc(Triangle(C3DVector(-100, -100, 0), C3DVector(100, -100, 0), C3DVector(0, 100, 0)), 0)));
    for (int i = 0; i < 5; ++i)
        add(new CRigidBody(
            Desc(new CSphereCollisionShape(C3DVector(), 1.0f), 0, CXForm(C3DVector(float(i) * 2.5f - 5.0f, 0.5f, 0.5f)))));

    std::vector<CSimpleBody*> balls;
    uint32_t seed = 12345u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24) - 0.5f;
    };
    for (int i = 0; i < kBodies; ++i)
    {
        CSimpleBodyDesc desc;
        desc.m_shape = new CSphereCollisionShape(C3DVector(), 0.3f);
        desc.m_initialTransform = CXForm(C3DVector(float(i % 10) - 4.5f, float((i / 10) % 10) - 4.5f, 2.0f + float(i / 100) * 1.5f));
        desc.m_constants.m_restitution = 0.3f + 0.4f * (next() + 0.5f);
        auto* ball = new CSimpleBody(desc);
        ball->SetVelocity(C3DVector(next() * 4.0f, next() * 4.0f, next() * 2.0f));
        add(ball);
        balls.push_back(ball);
    }
    for (int step = 0; step < kSteps; ++step)
        world->Update(kStep);

    std::vector<uint32_t> bits;
    for (const CSimpleBody* ball : balls)
    {
        for (const C3DVector* v : {&ball->GetTransform().m_position, &ball->GetVelocity()})
            for (float f : {v->x, v->y, v->z})
            {
                uint32_t word;
                std::memcpy(&word, &f, sizeof word);
                bits.push_back(word);
            }
    }
    objects.clear();
    DestroyPhysicsWorld(world);
    return bits;
}

bool AllFinite(const std::vector<uint32_t>& bits)
{
    for (uint32_t word : bits)
    {
        float f;
        std::memcpy(&f, &word, sizeof f);
        if (!std::isfinite(f))
            return false;
    }
    return true;
}

} // namespace

// Run alone it checks the replay lands on the floor; run by the test below it writes its result.
TEST(SimpleReplay, SecondProcessRun)
{
    const std::vector<uint32_t> bits = RunReplay();
    ASSERT_EQ(bits.size(), size_t(kBodies * 6));
    EXPECT_TRUE(AllFinite(bits));
    if (const char* output = std::getenv(kReplayOutput))
    {
        std::ofstream file(output, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bits.data()), std::streamsize(bits.size() * sizeof(uint32_t)));
        ASSERT_TRUE(file.good());
    }
}

TEST(SimpleReplay, BitIdenticalInOneProcessAndInAnother)
{
    const std::vector<uint32_t> first = RunReplay();
    const std::vector<uint32_t> second = RunReplay();
    ASSERT_EQ(first.size(), size_t(kBodies * 6));
    EXPECT_TRUE(first == second);
    // No ball fell through the floor (stacked balls press the lowest ones into it, within the contact
    // margin).
    for (int i = 0; i < kBodies; ++i)
    {
        float z;
        std::memcpy(&z, &first[size_t(i) * 6 + 2], sizeof z);
        EXPECT_GT(z, 0.3f - CONTACT_MARGIN - 0.01f) << i;
    }

    test::TempDir folder;
    const std::string output = folder / "replay.bin";
    const std::string setting = std::string(kReplayOutput) + "=" + output;
    std::vector<char*> environment;
    // The suite runs this program in shards: the second run must not be one, or it may run nothing.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "GTEST_TOTAL_SHARDS=", 19) != 0 && std::strncmp(*entry, "GTEST_SHARD_INDEX=", 18) != 0)
            environment.push_back(*entry);
    environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string filter = "--gtest_filter=SimpleReplay.SecondProcessRun";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream file(output, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), first.size() * sizeof(uint32_t));
    EXPECT_EQ(std::memcmp(bytes.data(), first.data(), bytes.size()), 0);
}
