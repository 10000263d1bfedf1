// Shared helpers of the animation tests: the record byte helpers, tolerant transform comparisons
// and a named node.
#pragma once

#include "core/XForm.h"
#include "support/ByteRecords.h"

#include <gtest/gtest.h>

#include <string>

namespace animtest
{

using testbytes::ByteBuilder;
using testbytes::Bytes;
using testbytes::Held;
using testbytes::Reader;

inline void ExpectXFormNear(const CXForm& actual, const CXForm& expected, float tolerance = 1e-4f)
{
    for (int row = 0; row < 4; ++row)
    {
        const C3DVector& a = row < 3 ? actual.m_orientation.m_rows[row] : actual.m_position;
        const C3DVector& e = row < 3 ? expected.m_orientation.m_rows[row] : expected.m_position;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[c], e[c], tolerance) << "row " << row << " column " << c;
    }
}

} // namespace animtest

#include "anim/XFormNode.h"

namespace animtest
{

// A node with a name, as derived nodes have.
class NamedNode : public CXFormNode
{
public:
    explicit NamedNode(const char* name = nullptr) : m_name(name ? name : ""), m_hasName(name != nullptr) {}
    const char* GetName() const override { return m_hasName ? m_name.c_str() : nullptr; }

private:
    std::string m_name;
    bool m_hasName;
};

} // namespace animtest
