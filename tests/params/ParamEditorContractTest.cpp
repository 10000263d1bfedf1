// The editor contract on the definitions' side: the widget group each type names, the manager
// without a panel, and value editors that run with no widgets registered or no group found (the
// value stays as it is).
#include "ParamTestSupport.h"

#include "app/InputEvent.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/FunctionCurve.h"
#include "params/MultiParamDef.h"
#include "params/ParamEditor.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

using test::Instance;

namespace
{

// The editor name is compared as text, and a null name in the table marks a type with no in-place
// editor, here the record alone. Several types share an editor: the 2D and 4D vectors and the
// function curve all name 4DVectorEdit, while the 3D vector has its own, and a sound is edited
// like an enumeration.
TEST(ParamEditorContract, EditorNamesOfTheTypes)
{
    CBoolParamDef boolean;
    CIntegerParamDef integer;
    CNumberParamDef number;
    CLimitNumberParamDef limited{0.0f, 1.0f};
    CStringParamDef string;
    CTranslatedStringParamDef translated;
    CFileParamDef file{"*.txt", "TextFile"};
    C2DVectorParamDef vector2;
    C3DVectorParamDef vector3;
    C4DVectorParamDef vector4;
    CColorParamDef color;
    CSoundParamDef sound;
    CEnumParamDef enumeration{"Colour"};
    // The element definition is passed by address, so integer has to be declared earlier and thus
    // outlives the vector.
    CVectorParamDef vector{&integer};
    CMultiParamDef record{"Record"};
    CFunctionCurveParamDef curve;
    const struct
    {
        const CParamDef* def;
        const char* name; // null: not editable in place
    } cases[] = {
        {&boolean, "BooleanEdit"}, {&integer, "SingleValue"},  {&number, "SingleValue"},
        {&limited, "SingleValue"}, {&string, "SingleValue"},   {&translated, "SingleValue"},
        {&file, "File"},           {&vector2, "4DVectorEdit"}, {&vector4, "4DVectorEdit"},
        {&color, "RGBEdit"},       {&sound, "EnumEdit"},       {&enumeration, "EnumEdit"},
        {&vector, "VectorEdit"},   {&curve, "4DVectorEdit"},   {&record, nullptr},
        {&vector3, "3DVectorEdit"},
    };
    for (const auto& c : cases)
    {
        // A failing comparison would not say which row it came from; the trace adds the type's
        // name.
        SCOPED_TRACE(c.def->GetTypeName());
        if (c.name)
            EXPECT_STREQ(c.def->GetEditorName(), c.name);
        else
            EXPECT_EQ(c.def->GetEditorName(), nullptr);
    }
}

TEST(ParamEditorContract, TheManagerWithoutAPanel)
{
    CParamManager manager;
    EXPECT_EQ(manager.GetEditorPanel(), nullptr);
    EXPECT_FALSE(manager.IsEditorOpen());
    manager.CloseEditor();
    manager.DrawEditor(nullptr);
    // A panel cannot open without the interface's widgets.
    ASSERT_EQ(GetParamEditorWidgets(), nullptr);
    // The manager takes the panel over, so it is reached through GetEditorPanel from here on. Open
    // gets a real definition and block, which leaves the absent widgets asserted above as the
    // reason for its refusal.
    manager.SetEditorPanel(std::make_unique<CParamEditorPanel>());
    CIntegerParamDef integer;
    Instance value(integer);
    EXPECT_FALSE(manager.GetEditorPanel()->Open("editor.mesh", &integer, value.Get()));
    EXPECT_FALSE(manager.IsEditorOpen());
    // Closing also drops a panel that did not open, so another edit needs SetEditorPanel again.
    manager.CloseEditor();
    EXPECT_EQ(manager.GetEditorPanel(), nullptr);
}

TEST(ParamEditorContract, EditorsWithoutWidgetsLeaveTheValue)
{
    ASSERT_EQ(GetParamEditorWidgets(), nullptr);
    CBoolParamDef boolean;
    CIntegerParamDef integer;
    CNumberParamDef number;
    CStringParamDef string;
    CFileParamDef file{"*.txt", "TextFile"};
    C2DVectorParamDef vector2;
    C4DVectorParamDef vector4;
    CColorParamDef color;
    CSoundParamDef sound;
    CEnumParamDef enumeration{"Colour"};
    enumeration.AddValue("Red");
    CVectorParamDef vector{&integer};
    CParamDef* defs[] = {&boolean, &integer, &number,      &string, &file,  &vector2,
                         &vector4, &color,   &enumeration, &vector, &sound};
    for (CParamDef* def : defs)
    {
        SCOPED_TRACE(def->GetTypeName());
        // Each type runs the whole cycle on its own instance: BeginEdit, UpdateEdit,
        // HandleEditorMessage, EndEdit. The value is compared through its text before and after,
        // so one check fits every type in the list whatever its block layout.
        Instance value(*def);
        std::string before;
        def->WriteText(value.Get(), before, 0);
        def->BeginEdit(value.Get());
        EXPECT_FALSE(def->UpdateEdit(value.Get(), 0.5f));
        CInputEvent event;
        event.m_code = 1;
        EXPECT_FALSE(def->HandleEditorMessage(value.Get(), event));
        def->EndEdit(value.Get());
        std::string after;
        def->WriteText(value.Get(), after, 0);
        EXPECT_EQ(after, before);
    }
    // Code 95 still inserts into a vector: the message needs no widget.
    Instance list(vector);
    CInputEvent insert;
    insert.m_code = 95;
    EXPECT_TRUE(vector.HandleEditorMessage(list.Get(), insert));
    // The count is read from the block itself, which is why the call needs no definition object.
    EXPECT_EQ(CVectorParamDef::GetCount(list.Get()), 1u);
    // The browser tree without widgets: nothing happens.
    CFileParamDef::FillBrowseTree(nullptr, "data/", "*", nullptr);
    CFileParamDef::ClearBrowseTree(nullptr);
}

} // namespace
