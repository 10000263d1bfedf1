// Simple bodies moving through whole world steps: free fall against the scheme's own closed form,
// damping, bounces, resting and sleeping, slopes under friction, and energy in a closed box.
#include "SimpleBodyFixture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

using namespace physicstest;

namespace
{

using SimpleMotion = SimpleBodyFixture;

} // namespace

// The semi-implicit scheme's own solution: v_n = -g n dt, z_n = z0 - g dt^2 n (n + 1) / 2.
TEST_F(SimpleMotion, FreeFallFollowsTheSchemesExactSolution)
{
    const float z0 = 100.0f;
    CSimpleBody* ball = AddBall(C3DVector(0, 0, z0), 0.5f, Constants(0.2f, 0.5f, 0.0f));
    const double dt = kStep;
    for (int n = 1; n <= 120; ++n)
    {
        m_world->Update(kStep);
        const double v = -kGravity * n * dt;
        const double z = z0 - kGravity * dt * dt * n * (n + 1) / 2.0;
        ASSERT_NEAR(ball->GetVelocity().z, v, 2e-5 * n) << "step " << n;
        ASSERT_NEAR(Z(ball), z, 2e-5 * n) << "step " << n;
        ASSERT_EQ(ball->GetVelocity().x, 0.0f);
        ASSERT_TRUE(ball->IsActive());
    }
}

TEST_F(SimpleMotion, DampingScalesTheVelocityByOneMinusKdtEveryStep)
{
    for (float k : {0.5f, 5.0f, 30.0f})
    {
        CSimpleBodyConstants constants = Constants(0.0f, 0.0f, k);
        constants.m_gravityScalar = 0.0f;
        CSimpleBody* ball = AddBall(C3DVector(0, 0, 50), 0.5f, constants);
        ball->SetVelocity(C3DVector(3, 0, 0));
        for (int n = 1; n <= 60; ++n)
        {
            m_world->Update(kStep);
            const double expected = 3.0 * std::pow(1.0 - double(k) * kStep, n);
            ASSERT_NEAR(ball->GetVelocity().x, expected, 1e-5 + 1e-5 * expected) << "k " << k << " step " << n;
        }
        m_world->RemoveBody(ball);
    }
}

// A damping above 1/dt would flip the velocity every step and grow it past 2/dt: it stops the body.
TEST_F(SimpleMotion, DampingAboveOneOverDtStopsTheBodyInsteadOfGrowingIt)
{
    CSimpleBodyConstants constants = Constants(0.0f, 0.0f, 200.0f);
    constants.m_gravityScalar = 0.0f;
    CSimpleBody* ball = AddBall(C3DVector(0, 0, 50), 0.5f, constants);
    ball->SetVelocity(C3DVector(3, -2, 1));
    for (int n = 0; n < 20; ++n)
    {
        m_world->Update(kStep);
        ASSERT_LE(ball->GetVelocity().Length(), 1e-6f) << n;
    }
    // Under gravity the velocity stays below one step's worth of it.
    ball->m_gravityScalar = 1.0f;
    for (int n = 0; n < 20; ++n)
    {
        m_world->Update(kStep);
        ASSERT_LE(ball->GetVelocity().Length(), kGravity * kStep) << n;
    }
}

// A ball of restitution 0.5 meeting the floor at 4 leaves at 2 relative to it, also on a floor
// that moves. Once the world has stepped, the speed one step of gravity pressed into the floor is
// not bounced: after a step of 1/30 s it leaves at (4 - 9.8 / 30) x 0.5.
TEST_F(SimpleMotion, CollisionResponseReflectsTheApproachByTheRestitution)
{
    struct Case
    {
        C3DVector floorVelocity, ballVelocity, expected;
        float step; // of the world before the response; 0 for none
    };
    const Case cases[] = {
        {C3DVector(), C3DVector(0, 0, -4), C3DVector(0, 0, 2), 0.0f},
        {C3DVector(0, 0, 1), C3DVector(0, 0, -3), C3DVector(0, 0, 3), 0.0f},
        {C3DVector(), C3DVector(0, 0, -4), C3DVector(0, 0, 1.8366667f), 1.0f / 30.0f},
    };
    for (const Case& c : cases)
    {
        if (c.step > 0.0f)
            m_world->Update(c.step);
        CCollisionObject* floorObject = Add(Triangle(C3DVector(-40, -40, 0), C3DVector(40, -40, 0), C3DVector(0, 40, 0)), 2);
        auto* floor = static_cast<CRigidBody*>(floorObject->GetCollisionBody());
        floor->SetLinearVelocity(c.floorVelocity);
        CSimpleBody* ball = AddBall(C3DVector(0, 0, 0.5f), 0.5f, Constants(0.2f, 0.5f));
        ball->SetVelocity(c.ballVelocity);
        CIntersectionResult hit;
        hit.m_point = C3DVector(0, 0, 0);
        hit.m_normal = C3DVector(0, 0, 1);
        hit.m_subIndex = 0;
        CSimpleContact* contact = ball->AddContact(floor, hit);
        ASSERT_TRUE(m_world->ApplyCollisionResponse(ball, contact));
        EXPECT_NEAR(ball->GetVelocity().z, c.expected.z, 1e-5f);
        EXPECT_FALSE(contact->m_held);
        EXPECT_FALSE(m_world->ApplyCollisionResponse(ball, nullptr));
        m_world->RemoveBody(ball);
    }
}

// Drops rebound to e^2 h within 2% plus one step's travel at the impact speed; restitution 0 stays.
TEST_F(SimpleMotion, DropsReboundToRestitutionSquaredTimesTheHeight)
{
    AddFloor();
    const float radius = 0.5f;
    for (float e : {0.5f, 0.8f})
    {
        for (float h : {1.0f, 2.0f, 4.0f})
        {
            const std::string what = "e " + std::to_string(e) + " h " + std::to_string(h);
            CSimpleBody* ball = AddBall(C3DVector(0, 0, h + radius), radius, Constants(0.2f, e));
            bool bBounced = false;
            float peak = -1.0f;
            for (int n = 0; n < 600; ++n)
            {
                m_world->Update(kStep);
                ASSERT_GE(Z(ball), radius - 0.005f) << what;
                if (!bBounced && ball->GetVelocity().z > 0.0f)
                    bBounced = true;
                if (bBounced)
                {
                    peak = std::max(peak, Z(ball) - radius);
                    if (ball->GetVelocity().z < 0.0f)
                        break;
                }
            }
            ASSERT_TRUE(bBounced) << what;
            const float expected = e * e * h;
            const float travel = std::sqrt(2.0f * kGravity * h) * kStep;
            EXPECT_NEAR(peak, expected, 0.02f * expected + travel) << what;
            m_world->RemoveBody(ball);
        }
    }

    CSimpleBody* dead = AddBall(C3DVector(5, 0, 2.0f + radius), radius, Constants(0.2f, 0.0f));
    bool bLanded = false;
    for (int n = 0; n < 240; ++n)
    {
        m_world->Update(kStep);
        ASSERT_LE(dead->GetVelocity().z, 1e-4f) << n;
        if (Z(dead) < radius + 0.01f)
            bLanded = true;
        if (bLanded)
        {
            ASSERT_NEAR(Z(dead), radius, 0.005f) << n;
        }
    }
    EXPECT_TRUE(bLanded);
}

// Bouncy balls (restitution 0.8) dropped from any height, or set down touching, fall asleep on the
// floor, not at the top of a last small bounce: the contact they left must not hold them up there.
TEST_F(SimpleMotion, BouncyBallsFallAsleepOnTheFloor)
{
    AddFloor();
    const float radius = 0.3f;
    for (const float step : {kStep, 0.05f})
    {
        for (const float drop : {0.0f, 0.1f, 0.2f, 0.35f, 0.5f, 0.7f, 0.9f, 1.1f})
        {
            SCOPED_TRACE(testing::Message() << "dropped " << drop << " m, steps of " << step << " s");
            CSimpleBody* ball = AddBall(C3DVector(0, 0, radius + drop), radius, Constants(0.2f, 0.8f));
            int n = 0;
            for (; n < int(30.0f / step) && (n == 0 || ball->IsActive()); ++n)
                m_world->Update(step);
            EXPECT_FALSE(ball->IsActive());
            EXPECT_NEAR(Z(ball), radius, 0.001f);
            m_world->RemoveBody(ball);
        }
    }
}

// A ball at rest sleeps within a second, then neither moves nor pushes out; woken, it steps (and
// pushes out a penetration left while it slept) until it sleeps again.
TEST_F(SimpleMotion, RestingBallSleepsStaysPutAndStepsAgainWhenWoken)
{
    AddFloor();
    const float radius = 0.5f;
    CSimpleBody* ball = AddBall(C3DVector(0, 0, radius + 0.001f), radius, CSimpleBodyConstants());
    int sleptAt = -1;
    for (int n = 1; n <= 60 && sleptAt < 0; ++n)
    {
        m_world->Update(kStep);
        if (!ball->IsActive())
            sleptAt = n;
    }
    ASSERT_GT(sleptAt, 0) << "asleep within one second";
    const C3DVector asleep = ball->GetTransform().m_position;
    for (int n = 0; n < 20000; ++n)
    {
        m_world->Update(kStep);
        ASSERT_FALSE(ball->IsActive()) << n;
    }
    EXPECT_EQ(ball->GetTransform().m_position.z, asleep.z);
    EXPECT_NEAR(Z(ball), radius, 0.005f);

    // Pressed into the floor while asleep: nothing pushes it out.
    ball->SetTransform(CXForm(C3DVector(0, 0, radius - 0.02f)));
    Step(10);
    EXPECT_EQ(Z(ball), radius - 0.02f);
    EXPECT_FALSE(ball->IsActive());

    ball->WakeFor(0.5f);
    int awakeSteps = 0;
    while (awakeSteps < 60)
    {
        m_world->Update(kStep);
        if (!ball->IsActive())
            break;
        ++awakeSteps;
    }
    EXPECT_GE(awakeSteps, 28);
    EXPECT_LE(awakeSteps, 31);
    EXPECT_FALSE(ball->IsActive());
    EXPECT_GT(Z(ball), radius - 0.02f + 0.003f) << "pushed out while awake";
    EXPECT_LT(Z(ball), radius);
}

// On a slope of friction 0.2 a ball rests below tan(theta) = 0.2 and slides above it at
// g (sin theta - mu cos theta).
TEST_F(SimpleMotion, SlopesHoldOrSlideByFriction)
{
    const float mu = 0.2f;
    const float radius = 0.5f;
    struct Case
    {
        float degrees;
        bool bSlides;
    };
    for (const Case& c : {Case{10.0f, false}, Case{20.0f, true}})
    {
        const float theta = c.degrees * 3.14159265f / 180.0f;
        const float t = std::tan(theta);
        CRigidBody* slope = AddTriangle(C3DVector(-400, -400, 400 * t), C3DVector(400, -400, -400 * t),
                                        C3DVector(0, 400, 0));
        const C3DVector normal(std::sin(theta), 0.0f, std::cos(theta));
        const C3DVector start = normal * (radius + 0.001f);
        CSimpleBody* ball = AddBall(start, radius, Constants(mu, 0.0f));
        const int steps = 120;
        Step(steps);
        const std::string what = std::to_string(c.degrees) + " degrees";
        if (!c.bSlides)
        {
            EXPECT_LT((ball->GetTransform().m_position - start).Length(), 0.01f) << what;
            EXPECT_LT(ball->GetVelocity().Length(), 0.01f) << what;
        }
        else
        {
            const float a = kGravity * (std::sin(theta) - mu * std::cos(theta));
            const float expected = a * steps * kStep;
            EXPECT_NEAR(ball->GetVelocity().Length(), expected, 0.03f * expected) << what;
            // Along the slope, not off it.
            EXPECT_NEAR(ball->GetVelocity().Dot(normal), 0.0f, 0.01f) << what;
            const float height = (ball->GetTransform().m_position - C3DVector()).Dot(normal);
            EXPECT_NEAR(height, radius, 0.01f) << what;
        }
        m_world->RemoveBody(ball);
        m_world->RemoveBody(slope);
    }
}

// Restitution 1 without friction in a closed box. The scheme adds gravity for the whole step before
// the sweep, so a floor bounce at fraction t of the step gains up to 2 g u dt (1 - t) at impact
// speed u, and each flight loses g^2 dt^2 / 2 a step: the energy wanders by bounce timing, with no
// drift. Each step stays within that bound, and over the starts the energy does not grow.
TEST_F(SimpleMotion, ElasticBallInAClosedBoxGainsNoEnergyBeyondTheSchemesBounceBound)
{
    AddClosedBox(-5.0f, 5.0f, 10.0f);
    std::mt19937 random(20261215u);
    std::uniform_real_distribution<float> place(-4.0f, 4.0f);
    std::uniform_real_distribution<float> height(1.0f, 9.0f);
    std::uniform_real_distribution<float> speed(-8.0f, 8.0f);
    const float radius = 0.5f;
    double finalRatioSum = 0.0;
    const int starts = 50;
    for (int start = 0; start < starts; ++start)
    {
        CSimpleBody* ball = AddBall(C3DVector(place(random), place(random), height(random)), radius,
                                    Constants(0.0f, 1.0f, 0.0f));
        ball->SetVelocity(C3DVector(speed(random), speed(random), speed(random)));
        auto energy = [&] { return 0.5f * ball->GetVelocity().LengthSquared() + kGravity * Z(ball); };
        const float e0 = energy();
        float previous = e0;
        for (int n = 0; n < 10000; ++n)
        {
            m_world->Update(kStep);
            const float now = energy();
            const float bound = 2.0f * kGravity * kStep * std::fabs(ball->GetVelocity().z) +
                                kGravity * kGravity * kStep * kStep + 1e-4f * e0;
            ASSERT_LE(now - previous, bound) << "start " << start << " step " << n;
            previous = now;
        }
        const C3DVector p = ball->GetTransform().m_position;
        EXPECT_TRUE(p.x > -5 && p.x < 5 && p.y > -5 && p.y < 5 && p.z > 0 && p.z < 10) << "start " << start;
        finalRatioSum += previous / e0;
        m_world->RemoveBody(ball);
    }
    EXPECT_LE(finalRatioSum / starts, 1.01);
}
