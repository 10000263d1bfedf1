// Simple bodies under hostile input: positions and velocities that are not numbers, zero radii,
// absurd speeds and tiny steps, for a moving sphere or capsule against a sphere, a triangle and a
// container. Nothing crashes or moves forever, and nothing broken reaches the other bodies.
#include "SimpleBodyFixture.h"

#include "support/TempDir.h"

#include <limits>
#include <string>

using namespace physicstest;

namespace
{

using SimpleHostile = SimpleBodyFixture;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

enum class Mover
{
    Sphere,
    Capsule
};
enum class Target
{
    Sphere,
    Triangle,
    Container
};

struct Input
{
    const char* what;
    C3DVector start;
    C3DVector velocity;
    float radius;
    float dt;
};

} // namespace

TEST_F(SimpleHostile, EveryPairSurvivesBrokenAndAbsurdInput)
{
    const Input inputs[] = {
        {"NaN position", C3DVector(kNaN, 0, 3), C3DVector(0, 0, -1), 0.5f, kStep},
        {"NaN velocity", C3DVector(0, 0, 3), C3DVector(kNaN, 0, kNaN), 0.5f, kStep},
        {"zero radius", C3DVector(0, 0, 3), C3DVector(0, 0, -20), 0.0f, kStep},
        {"1e6 m/s", C3DVector(0, 0, 3), C3DVector(0, 0, -1e6f), 0.5f, kStep},
        {"1e30 m/s", C3DVector(0, 0, 3), C3DVector(1e29f, 0, -1e30f), 0.5f, kStep},
        {"steps of 1e-7", C3DVector(0, 0, 3), C3DVector(0, 0, -5), 0.5f, 1e-7f},
    };
    // A ball resting elsewhere, which must never see a broken number.
    AddFloor(-20.0f);
    CSimpleBody* bystander = AddBall(C3DVector(60, 60, -19.5f), 0.5f, CSimpleBodyConstants());

    for (Mover mover : {Mover::Sphere, Mover::Capsule})
    {
        for (Target target : {Target::Sphere, Target::Triangle, Target::Container})
        {
            for (const Input& input : inputs)
            {
                const std::string what = std::string(input.what) + (mover == Mover::Sphere ? " sphere" : " capsule") +
                                         " against " +
                                         (target == Target::Sphere     ? "sphere"
                                          : target == Target::Triangle ? "triangle"
                                                                       : "container");
                CCollisionObject* obstacle = nullptr;
                switch (target)
                {
                case Target::Sphere:
                    obstacle = AddSphere(C3DVector(0, 0, 0), 1.0f);
                    break;
                case Target::Triangle:
                    obstacle = Add(Triangle(C3DVector(-30, -30, 0), C3DVector(30, -30, 0), C3DVector(0, 30, 0)), 0);
                    break;
                case Target::Container:
                    obstacle = Add(Capsule(1.0f, 2.0f, 3), 0, CXForm(C3DVector(0, 0, -2)));
                    break;
                }
                const CXForm obstaclePlace = obstacle->GetCollisionBody()->GetTransform();
                QZCollisionShape* shape = mover == Mover::Sphere
                                              ? static_cast<QZCollisionShape*>(new CSphereCollisionShape(C3DVector(), input.radius))
                                              : Capsule(input.radius, 1.0f, 3);
                CSimpleBody* body = nullptr;
                {
                    test::LogCapture log;
                    body = AddSimple(shape, input.start, Constants(0.2f, 0.5f));
                    body->m_velocity = input.velocity;
                    // An endless move would never come back from here.
                    Step(30, input.dt);
                }
                EXPECT_TRUE(IsFiniteVector(body->GetTransform().m_position)) << what;
                EXPECT_TRUE(IsFiniteVector(body->GetVelocity())) << what;
                for (const CSimpleContact& contact : body->m_contacts)
                {
                    EXPECT_TRUE(IsFiniteVector(contact.m_hit.m_point)) << what;
                    EXPECT_TRUE(IsFiniteVector(contact.m_hit.m_normal)) << what;
                }
                EXPECT_TRUE(obstacle->GetCollisionBody()->GetTransform().IsNearlyEqual(obstaclePlace, 0.0f, 0.0f)) << what;
                EXPECT_TRUE(IsFiniteVector(bystander->GetTransform().m_position)) << what;
                EXPECT_TRUE(IsFiniteVector(bystander->GetVelocity())) << what;
                EXPECT_TRUE(IsFiniteVector(obstacle->m_box.m_min) && IsFiniteVector(obstacle->m_box.m_max)) << what;
                body->GetOwner()->SetCollisionBody(nullptr);
                obstacle->SetCollisionBody(nullptr);
            }
        }
    }
    EXPECT_NEAR(bystander->GetTransform().m_position.z, -19.5f, 0.005f);
}

// Broken numbers are refused where they come in, with a log line, and the body stays usable.
TEST_F(SimpleHostile, BrokenNumbersAreRefusedWithALogLine)
{
    test::LogCapture log;
    CSimpleBody* body = AddBall(C3DVector(1, 2, 3), 0.5f, CSimpleBodyConstants());
    body->SetTransform(CXForm(C3DVector(kNaN, 0, 0)));
    EXPECT_TRUE(log.Contains("CSimpleBody::PlaceShape - Position is not finite, body stays where it is\n"));
    EXPECT_EQ(body->GetTransform().m_position.x, 1.0f);
    body->SetVelocity(C3DVector(0, std::numeric_limits<float>::infinity(), 0));
    EXPECT_TRUE(log.Contains("CSimpleBody::SetVelocity - Velocity is not finite, body stopped\n"));
    EXPECT_EQ(body->GetVelocity().LengthSquared(), 0.0f);
    body->m_velocity = C3DVector(kNaN, 0, 0);
    m_world->Update(kStep);
    EXPECT_TRUE(log.Contains("CSimpleBody::Integrate - Velocity is not finite, body stopped\n"));
    EXPECT_TRUE(IsFiniteVector(body->GetVelocity()));
    // Stopped, it falls under gravity again from where it was.
    m_world->Update(kStep);
    EXPECT_LT(Z(body), 3.0f);
}

// At 1e6 m/s (a kilometre and more per step) a ball still stops at the floor.
TEST_F(SimpleHostile, AMillionMetresPerSecondStopsAtTheFloor)
{
    AddFloor();
    for (float speed : {1e6f, 1e30f})
    {
        CSimpleBody* ball = AddBall(C3DVector(0, 0, 10), 0.5f, Constants(0.2f, 0.0f));
        ball->SetVelocity(C3DVector(0, 0, -speed));
        m_world->Update(kStep);
        EXPECT_NEAR(Z(ball), 0.5f, 0.005f) << speed;
        Step(30);
        EXPECT_NEAR(Z(ball), 0.5f, 0.005f) << speed;
        EXPECT_NEAR(ball->GetVelocity().z, 0.0f, 1e-3f) << speed;
        m_world->RemoveBody(ball);
    }
}

// Thousands of leaves in one place: a fast elastic ball between a floor and a ceiling of 2,000
// stacked triangles each bounces off the ceiling, and the next sweep of the same move takes every
// ceiling leaf it still touches as a contact. The move finishes, and the ball stays between them.
TEST_F(SimpleHostile, ThousandsOfContactsInOneMoveFinish)
{
    auto* floor = new CContainerShape();
    auto* ceiling = new CContainerShape();
    std::vector<QZCollisionShape*> floorLeaves, ceilingLeaves;
    for (int i = 0; i < 2000; ++i)
    {
        auto* low = new CPolygonCollsionShape();
        low->Set(C3DVector(-50, -50, 0), C3DVector(50, -50, 0), C3DVector(0, 50, 0), C3DVector(0, 0, 1), nullptr, 0, 0);
        floorLeaves.push_back(low);
        auto* high = new CPolygonCollsionShape();
        high->Set(C3DVector(-50, -50, 1.2f), C3DVector(50, -50, 1.2f), C3DVector(0, 50, 1.2f), C3DVector(0, 0, 1),
                  nullptr, 0, 0);
        ceilingLeaves.push_back(high);
    }
    floor->AddChildren(floorLeaves);
    ceiling->AddChildren(ceilingLeaves);
    Add(floor, 0);
    Add(ceiling, 0);
    CSimpleBody* ball = AddBall(C3DVector(0, 0, 0.6f), 0.5f, Constants(0.0f, 1.0f));
    ball->SetVelocity(C3DVector(0, 0, 3000.0f));
    Step(1);
    EXPECT_GE(ball->m_contacts.size(), 2000u) << "the ceiling's leaves all became contacts in one move";
    Step(4);
    EXPECT_GE(Z(ball), 0.5f - 0.01f);
    EXPECT_LE(Z(ball), 0.7f + 0.01f);
    EXPECT_TRUE(IsFiniteVector(ball->GetVelocity()));
}
