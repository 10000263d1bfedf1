// Typing into a text field from SDL's queue: a click through the world's tick selects the field and
// places the caret, keys pressed on the keyboard arrive as raw keyboard events with their characters,
// are edited into the line and consumed, and Escape leaves editing.
#include "TextFieldKit.h"

#include "app/GameObject.h"

using namespace fieldtest;
using namespace uitest;

namespace
{

// A layer holding one interface tree; it records whether a key group reached it unhandled.
class FieldLayer : public CGameActionLayer
{
public:
    explicit FieldLayer(const UIMeshDesc& desc) : m_tree(desc) {}
    void HandleInput(CInputEvent& event) override
    {
        for (int32_t i = 0; i < m_tree.m_root.GetElementCount(); ++i)
            m_tree.m_root.GetElementAt(i)->HandleInput(event);
        if (event.m_code == 0 && event.IsConsumed())
            ++m_consumedKeys;
    }
    void Tick(float seconds) override { m_tree.Advance(seconds); }
    const char* GetName() override { return "fields"; }

    Tree m_tree;
    int32_t m_consumedKeys = 0;
};

using TextFieldEndToEnd = InputWorldTest;

TEST_F(TextFieldEndToEnd, ClickAndTypeIntoTheField)
{
    auto* layer = new FieldLayer(OneField("type=text_field, ID=Field, editable, num_lines=4, "
                                          "default_text=\"abc\ndef\""));
    m_world->AddLayer(layer);
    auto* field = dynamic_cast<C3DUITextField*>(layer->m_tree.m_root.FindElementDeep("Field"));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(Lines(*field), (std::vector<std::string>{"abc", "def"}));

    // Typing before the field is selected changes nothing.
    PressAndRelease('Q');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(layer->m_consumedKeys, 0);

    // A click after the second character of the first line (y = -4 + 1.0, z in 2..1).
    Click(FrontPixel(-3.0f, 1.5f));
    EXPECT_EQ(field->GetState(), UI_STATE_SELECTED);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    EXPECT_EQ(field->m_caretColumn, 2);

    PressAndRelease('X');
    PressAndRelease('Y');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abxyc", "def"}));
    EXPECT_EQ(field->m_caretColumn, 4);
    EXPECT_GE(layer->m_consumedKeys, 2);
    PressAndRelease(0x08); // backspace
    PressAndRelease(0x24); // home
    PressAndRelease('Z');
    PressAndRelease(0x28); // down
    PressAndRelease(0x23); // end
    PressAndRelease('1');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"zabxc", "def1"}));
    PressAndRelease(0x1B); // escape
    EXPECT_EQ(field->GetState(), UI_STATE_NORMAL);
    PressAndRelease('W');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"zabxc", "def1"}));
}

} // namespace
