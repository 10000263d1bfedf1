#include "SampleScreenLayout.h"

#include "SampleData.h"

#include <algorithm>
#include <cstdio>

namespace
{

using K = SampleElementKind;
using Rows = std::vector<SampleLayoutRow>;
using Strings = std::vector<std::string>;

std::string Format(const char* pattern, int value)
{
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// Sets a text field's words to the colour that reads on the face they lie on: black on a light
// one, white on a dark one.
void WriteOn(std::string& properties, uint32_t face)
{
    const std::string white = " color=\"255, 255, 255, 255\"", black = " color=\"0, 0, 0, 255\"";
    const bool bBlack = GetSampleTextColor(face) == 0xFF000000u;
    const std::string& from = bBlack ? white : black;
    const size_t at = properties.find(from);
    if (at != std::string::npos)
        properties.replace(at, from.size(), bBlack ? black : white);
}

SampleLayoutRow Row(K kind, std::string id, std::string parent, float x, float y, float w, float h,
                    std::string properties = {}, Strings clips = {})
{
    SampleLayoutRow row;
    row.m_kind = kind;
    row.m_id = std::move(id);
    row.m_parent = std::move(parent);
    row.m_x = x;
    row.m_y = y;
    row.m_width = w;
    row.m_height = h;
    row.m_properties = std::move(properties);
    row.m_clips = std::move(clips);
    // A text field writes on a face of its own colour.
    if (kind == K::TextField)
        WriteOn(row.m_properties, GetSampleElementColor(row.m_id));
    return row;
}

SampleLayoutRow WithMulti(SampleLayoutRow row, std::string name, Strings frames)
{
    row.m_multiTextures.push_back({std::move(name), std::move(frames)});
    return row;
}

// Text field keys: the face every field draws with, and its line counts.
std::string Lines(int visible, int maximum = 0, const char* more = "")
{
    std::string text = "Type_Face=DejaVu Sans, color=\"255, 255, 255, 255\", num_lines=" + std::to_string(visible);
    if (maximum > 0)
        text += ", max_lines=" + std::to_string(maximum);
    if (*more)
        text += std::string(", ") + more;
    return text;
}

// A text field showing a fixed text of its own: a screen's title or the prompt a player needs.
SampleLayoutRow Caption(std::string id, std::string parent, float x, float y, float w, float h, int lines,
                        const std::string& text)
{
    const char* more = lines > 1 ? "justification=centered, wrap_text" : "justification=centered";
    return Row(K::TextField, std::move(id), std::move(parent), x, y, w, h,
               Lines(lines, 0, more) + ", default_text=\"" + text + "\"");
}

// A column of buttons from (x, y) downward, each w x h with a gap.
void ButtonColumn(Rows& rows, const Strings& ids, const std::string& parent, float x, float y, float w = 10.0f,
                  float h = 2.0f)
{
    for (const std::string& id : ids)
    {
        rows.push_back(Row(K::Button, id, parent, x, y, w, h));
        y += h + 0.6f;
    }
}

Strings Numbered(const char* pattern, int first, int last)
{
    Strings names;
    for (int i = first; i <= last; ++i)
        names.push_back(Format(pattern, i));
    return names;
}

// The mode-selection menus: buttons on the left, the title and the description on the right.
SampleScreenLayout ModeMenu(const char* path, const Strings& buttons)
{
    SampleScreenLayout screen{path, {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 1, 1, 38, 28));
    ButtonColumn(r, buttons, "ButG_Main", 2, 6);
    r.push_back(Row(K::TextField, "textfield_title", "ButG_Main", 15, 3, 23, 2, Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::TextField, "textfield_Description", "ButG_Main", 15, 7, 23, 18, Lines(15, 0, "wrap_text")));
    return screen;
}

SampleScreenLayout MainScreen()
{
    SampleScreenLayout screen{"DATA/UI/Shell/MainScreen/MainScreen.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 1, 1, 38, 28));
    // The column ends above the message strip at the screen's foot (from y 21.5), so that a message
    // there never runs into Exit.
    ButtonColumn(r, {"BUT_SINGLEPLAYER", "BUT_TWOPLAYERS", "BUT_MINIGAMES", "BUT_OPTIONS", "BUT_CREDITS", "BUT_EXIT"},
                 "ButG_Main", 14, 5, 12, 2);
    r.push_back(Row(K::Movie, "moviebox", "ButG_Main", 28, 2, 10, 7.5f));
    r.push_back(Caption("textfield_gametitle", "ButG_Main", 12, 1, 16, 3, 1, "ZENTARO"));
    return screen;
}

SampleScreenLayout ShellBackground()
{
    SampleScreenLayout screen{"DATA/UI/shell/shell_background/shell_background.mesh", {}};
    screen.m_rows.push_back(Row(K::Movie, "Moviebox", "", 0.5f, 0.5f, 39, 29));
    return screen;
}

SampleScreenLayout PrizeEditor()
{
    SampleScreenLayout screen{"DATA/UI/Shell/customprizes/customprizes.mesh", {}};
    Rows& r = screen.m_rows;
    const Strings modes = {"mode_none", "mode_customprizes", "mode_amounttime"};
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(WithMulti(Row(K::Node, "titlebar", "ButG_Main", 1, 0.5f, 18, 1.5f), "multitexture_mode", modes));
    r.push_back(WithMulti(Row(K::Node, "node_titlebar", "ButG_Main", 20, 0.5f, 18, 1.5f, {}, {"Duration", "Quantity"}),
                          "multitexture_mode", modes));
    // The list editor's clip names its kind: each clip brings its own title in from off the screen
    // over the title bar, in front of the frame both kinds share.
    for (const auto& [clip, title] : {std::pair{"Duration", "DURATION PRIZES"}, std::pair{"Quantity", "QUANTITY PRIZES"}})
    {
        const std::string place = std::string("TitlePlace_") + clip;
        r.push_back(Row(K::Place, place, "node_titlebar", 60, 0.5f, 18, 1.5f));
        r.back().m_parentClipMoves.push_back({clip, 20.0f});
        r.push_back(Caption(std::string("textfield_title_") + clip, place, 60, 0.5f, 18, 1.5f, 1, title));
    }
    r.push_back(Row(K::Node, "node_Setname", "ButG_Main", 1, 2.5f, 18, 1.5f, {}, {"selected", "idle"}));
    r.push_back(Row(K::TextField, "textfield_setname", "ButG_Main", 6, 2.5f, 8, 1.5f, Lines(1, 0, "editable")));
    r.push_back(Row(K::Button, "BUT_ARROW_L", "ButG_Main", 1, 2.5f, 2, 1.5f));
    r.push_back(Row(K::Button, "BUT_ARROW_R", "ButG_Main", 17, 2.5f, 2, 1.5f));
    ButtonColumn(r, {"but_CreateSet", "but_DeleteSet", "but_SaveChanges", "but_CreatePrize", "but_DeletePrize"},
                 "ButG_Main", 30, 4.5f, 8, 1.8f);
    // The set name is shown, never typed into (a set is named when it is made): no "Set Name" button,
    // only its place in the column.
    ButtonColumn(r, {"BUT_ACCEPT", "BUT_BACK"}, "ButG_Main", 30, 4.5f + 6 * (1.8f + 0.6f), 8, 1.8f);
    // The 26 prize fields with their markers, two columns of 13.
    r.push_back(Row(K::Group, "butg_CustomPrizes", "ButG_Main", 1, 4.5f, 28, 24.5f));
    for (int i = 0; i < 26; ++i)
    {
        const float x = i < 13 ? 1.0f : 15.0f;
        const float y = 4.5f + float(i % 13) * 1.85f;
        r.push_back(Row(K::Node, Format("Node_%i", i), "butg_CustomPrizes", x, y, 13.5f, 1.6f, {}, {"selected", "idle"}));
        r.push_back(Row(K::TextField, Format("textfield_%i", i), "butg_CustomPrizes", x + 0.5f, y + 0.2f, 12.5f, 1.2f,
                        Lines(1, 0, "editable")));
    }
    // The editing panel of quantity and duration prizes, over the same place.
    r.push_back(Row(K::Group, "butg_duration", "ButG_Main", 1, 4.5f, 28, 24.5f));
    r.push_back(WithMulti(Row(K::Node, "node_amountTime", "butg_duration", 2, 14, 12, 1.5f), "multitexture_amountTime",
                          {"amount", "time"}));
    r.push_back(Row(K::Group, "BUTG_AMOUNTTime", "butg_duration", 15, 14, 12, 1.5f));
    r.push_back(Row(K::Button, "BUT_AMOUNT", "BUTG_AMOUNTTime", 15, 14, 5.5f, 1.5f));
    r.push_back(Row(K::Button, "BUT_TIME", "BUTG_AMOUNTTime", 21, 14, 5.5f, 1.5f));
    // What each box holds: the first case's value on the left, the last case's on the right.
    r.push_back(Caption("textfield_MinLabel", "butg_duration", 2, 15.6f, 12, 1.2f, 1, "Minimum"));
    r.push_back(Caption("textfield_MaxLabel", "butg_duration", 15, 15.6f, 12, 1.2f, 1, "Maximum"));
    r.push_back(Row(K::Node, "node_amountMin", "butg_duration", 2, 17, 12, 1.5f, {}, {"selected", "idle"}));
    r.push_back(Row(K::Node, "node_amountMax", "butg_duration", 15, 17, 12, 1.5f, {}, {"selected", "idle"}));
    r.push_back(Row(K::TextField, "textfield_AmountMin", "butg_duration", 2.5f, 17.2f, 11, 1.1f, Lines(1, 0, "editable")));
    r.push_back(Row(K::TextField, "textfield_AmountMax", "butg_duration", 15.5f, 17.2f, 11, 1.1f, Lines(1, 0, "editable")));
    const Strings units = {"days", "hrs", "mins", "secs"};
    for (int g = 0; g < 2; ++g)
    {
        const std::string group = g == 0 ? "ButG_TimeMin" : "ButG_TimeMax";
        const std::string prefix = g == 0 ? "textfield_timemin_" : "textfield_timemax_";
        const float x = g == 0 ? 2.0f : 15.0f;
        r.push_back(Row(K::Group, group, "butg_duration", x, 17, 12, 2.7f));
        for (size_t u = 0; u < units.size(); ++u)
        {
            r.push_back(Row(K::TextField, prefix + units[u], group, x + float(u) * 3.0f, 17, 2.8f, 1.5f,
                            Lines(1, 0, "editable")));
            // The unit under its box, hidden with the group when the prize is a quantity.
            r.push_back(Caption("label_" + prefix.substr(10) + units[u], group, x + float(u) * 3.0f, 18.6f, 2.8f,
                                1.1f, 1, units[u]));
        }
    }
    r.push_back(Row(K::Group, "butg_Checkboxes", "butg_duration", 2, 21, 25, 1.5f, "style=radio"));
    for (int i = 1; i <= 3; ++i)
        r.push_back(Row(K::Button, Format("CheckBox%02i", i), "butg_Checkboxes", 2.0f + float(i - 1) * 8.5f, 21, 8, 1.5f));
    // Named by the editor and never used: it keeps it hidden, so the panel offers only its three curves.
    r.push_back(Row(K::Button, "But_delete", "butg_duration", 2, 23, 8, 1.5f));
    // The name entry in front of the prize fields and the panel (two places deep, as they hang in
    // their groups), shown while a set or prize is named. The name box and the one button that
    // creates both sets and prizes hang in the node, so they hide and show with it; its clips open
    // the name entry of either in place.
    r.push_back(Row(K::Place, "EnterNameBack", "ButG_Main", 8, 10, 16, 4));
    r.push_back(Row(K::Place, "EnterNameFront", "EnterNameBack", 8, 10, 16, 4));
    r.push_back(Row(K::Node, "node_entername", "EnterNameFront", 8, 10, 16, 4, {}, {"set", "prize"}));
    r.back().m_clipPoses = {{"set", {0, 0, 0}, {0, 0, 0}}, {"prize", {0, 0, 0}, {0, 0, 0}}};
    r.push_back(Row(K::TextField, "textfield_CustomPrizes_Popup", "node_entername", 9, 10.5f, 14, 1.5f,
                    Lines(1, 0, "editable")));
    r.push_back(Row(K::Button, "but_Create", "node_entername", 13, 12.3f, 6, 1.4f));
    return screen;
}

SampleScreenLayout GuestSetup()
{
    SampleScreenLayout screen{"DATA/UI/Shell/Portraits/Portraits.mesh", {}};
    Rows& r = screen.m_rows;
    Strings portraits;
    for (int i = 0; i < 59; ++i)
        portraits.push_back(Format("portrait_%02i", i));
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(WithMulti(Row(K::Node, "Portrait", "ButG_Main", 13, 2, 14, 16), "MULTITEXTURE_Portraits", portraits));
    r.push_back(Row(K::Button, "BUT_LEFT", "ButG_Main", 10, 9, 2.5f, 2));
    r.push_back(Row(K::Button, "BUT_RIGHT", "ButG_Main", 27.5f, 9, 2.5f, 2));
    // The mode's title: each clip shows its own frame. It lies inside the screen's frame, clear of
    // the frame's top edge and above the portrait.
    const Strings modes = {"TVGAME", "CHALLENGE", "CUSTOMPRIZES", "QUANTITYPRIZES", "DURATIONPRIZES", "HOTSEAT"};
    Strings modeFrames;
    for (const std::string& mode : modes)
        modeFrames.push_back("helpers_" + mode);
    r.push_back(WithMulti(Row(K::Node, "node_helpers", "ButG_Main", 1, 0.95f, 26, 1.0f, {}, modes), "multitexture_helpers",
                          modeFrames));
    // In the hot seat, the player whose guests are chosen now.
    r.push_back(Row(K::TextField, "textfield_player", "ButG_Main", 27.5f, 0.5f, 11.5f, 1.3f,
                    Lines(1, 0, "justification=centered")));
    r.push_back(Caption("textfield_instructions", "ButG_Main", 30.5f, 2, 8.5f, 17, 18,
                        "Choose the three guests who advise you in the game. Pick a face with the arrows and set "
                        "its gender and personality. Click a guest below and press Assign to give it the face. "
                        "Once all three guests have faces, the Accept button appears; press it to start the game."));
    r.push_back(Row(K::Group, "ButG_Gender", "ButG_Main", 1, 4, 8, 5, "style=radio"));
    r.push_back(Row(K::Node, "MALE_SELECTED", "ButG_Gender", 1, 4, 1, 2, {}, {"showing", "idle"}));
    r.push_back(Row(K::Button, "BUT_MALE", "ButG_Gender", 2.2f, 4, 6, 2));
    r.push_back(Row(K::Node, "FEMALE_SELECTED", "ButG_Gender", 1, 6.5f, 1, 2, {}, {"showing", "idle"}));
    r.push_back(Row(K::Button, "BUT_FEMALE", "ButG_Gender", 2.2f, 6.5f, 6, 2));
    r.push_back(Row(K::Group, "ButG_Personality", "ButG_Main", 1, 11, 8, 8, "style=radio"));
    const char* personalities[] = {"AGGRESSIVE", "NEUTRAL", "PASSIVE"};
    for (int i = 0; i < 3; ++i)
    {
        const float y = 11.0f + float(i) * 2.5f;
        r.push_back(Row(K::Node, std::string(personalities[i]) + "_SELECTED", "ButG_Personality", 1, y, 1, 2, {},
                        {"showing", "idle"}));
        r.push_back(Row(K::Button, std::string("BUT_") + personalities[i], "ButG_Personality", 2.2f, y, 6, 2));
    }
    r.push_back(Row(K::Group, "butg_smallportraits", "ButG_Main", 12, 20, 16, 6, "style=radio"));
    for (int i = 1; i <= 3; ++i)
    {
        const float x = 12.0f + float(i - 1) * 5.5f;
        r.push_back(Row(K::Node, Format("PORTRAIT%02i_SELECTED", i), "butg_smallportraits", x, 25, 5, 0.8f, {},
                        {"showing", "idle"}));
        r.push_back(Row(K::Button, Format("BUT_mini%02i", i), "butg_smallportraits", x, 20, 5, 4.8f));
        // The guest's face lies on the card, in front of its button, and covers the button's words
        // (they name an empty place) up to the frame.
        r.push_back(Row(K::Place, Format("MiniPlace%02i", i), "butg_smallportraits", x + 0.15f, 20.15f, 4.7f, 4.5f));
        r.push_back(WithMulti(Row(K::Node, Format("MiniPortrait%02i", i), Format("MiniPlace%02i", i), x + 0.15f,
                                  20.15f, 4.7f, 4.5f),
                              "MULTITEXTURE_Portraits", portraits));
    }
    ButtonColumn(r, {"BUT_ASSIGN", "BUT_ACCEPT", "BUT_BACK"}, "ButG_Main", 30, 20, 8, 2);
    return screen;
}

SampleScreenLayout Options()
{
    SampleScreenLayout screen{"DATA/UI/Shell/Options/Options.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    const Strings bars = {"HSCROLLVOICE", "HSCROLLAUDIENCE", "HSCROLLMUSIC", "HSCROLLEFFECTS"};
    for (size_t i = 0; i < bars.size(); ++i)
    {
        r.push_back(Row(K::ScrollBar, bars[i], "ButG_Main", 10, 4.0f + float(i) * 4.0f, 20, 1.5f, "step_size=0.1"));
        r.push_back(Row(K::Node, "label_" + bars[i], "ButG_Main", 1.5f, 4.0f + float(i) * 4.0f, 8, 1.5f));
    }
    // The box with its words, all of which toggle it.
    r.push_back(Row(K::Button, "CheckBox", "ButG_Main", 10, 21, 12, 2));
    r.push_back(Caption("textfield_optionstitle", "ButG_Main", 10, 0.8f, 20, 2, 1, "Options"));
    ButtonColumn(r, {"UPDATE", "ACCEPT"}, "ButG_Main", 28, 21, 9, 2);
    return screen;
}

SampleScreenLayout Credits()
{
    SampleScreenLayout screen{"DATA/UI/Shell/Credits/Credits.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(Row(K::Movie, "moviebox", "ButG_Main", 1, 1, 12, 9));
    r.push_back(Row(K::TextField, "textfield_credits", "ButG_Main", 15, 1, 23, 24,
                    Lines(18, 1000, "justification=centered")));
    r.push_back(Row(K::Button, "but_mainmenu", "ButG_Main", 28, 26, 10, 2));
    r.push_back(Caption("textfield_creditstitle", "ButG_Main", 1, 11, 12, 2, 1, "Credits"));
    return screen;
}

SampleScreenLayout CaseSelection()
{
    SampleScreenLayout screen{"DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(Row(K::Movie, "MovieBox", "ButG_Main", 26, 1, 13, 9.75f));
    Strings numbers;
    for (int i = 1; i <= 26; ++i)
        numbers.push_back(Format("%02i", i));
    // Each of the own case's clips shows its number; the cases-left frames say what to do.
    r.push_back(WithMulti(Row(K::Node, "YourCase", "ButG_Main", 26, 11.5f, 13, 2, {}, numbers), "multitexture_yourcase",
                          Numbered("yourcase_%02i", 1, 26)));
    r.push_back(WithMulti(Row(K::Node, "casesleft", "ButG_Main", 26, 19, 13, 2), "multitexture_casesleft",
                          Numbered("casesleft_%i", 0, 6)));
    // Where a series stands, and whose turn it is where two play.
    r.push_back(Row(K::TextField, "textfield_status", "ButG_Main", 26, 22, 13, 3.6f,
                    Lines(3, 0, "wrap_text, justification=centered")));
    r.push_back(Row(K::Group, "butg_yourcase", "ButG_Main", 33, 14, 6, 4));
    for (int i = 1; i <= 26; ++i)
    {
        const int column = (i - 1) % 6;
        const int line = (i - 1) / 6;
        const float x = 1.0f + float(column) * 4.0f;
        const float y = 1.0f + float(line) * 5.5f;
        // The model standing behind her case, the case in front.
        r.push_back(Row(K::Movie, Format("MOVIE_Girl%02i", i), "ButG_Main", x, y, 3.6f, 2.4f));
        r.push_back(Row(K::Button, Format("BUT_Briefcase%02i", i), "ButG_Main", x, y + 2.6f, 3.6f, 2.4f));
        // Players click the model as often as her case: both pick it.
        r.push_back(Row(K::Hit, Format("Briefcase%02i", i), Format("BUT_Briefcase%02i", i), x, y, 3.6f, 5.0f));
        r.push_back(Row(K::Node, Format("node_case_%02i", i), "butg_yourcase", 33.5f, 15, 5, 3, {}, {"idle_in", "idle_out"}));
    }
    return screen;
}

// The prize values of the board: the node of $.01 is "01", the others their whole dollars.
const Strings& ValueNames()
{
    static const Strings names = {"01",     "1",      "5",      "10",     "25",     "50",    "75",
                                  "100",    "200",    "300",    "400",    "500",    "750",   "1000",
                                  "5000",   "10000",  "25000",  "50000",  "75000",  "100000", "200000",
                                  "300000", "400000", "500000", "750000", "1000000"};
    return names;
}

// Frames whose names hold no digits but the value's, ordered by ascending name length so the first
// frame whose name contains a value's text is that value's own.
Strings ValueFrames()
{
    Strings frames = ValueNames();
    std::stable_sort(frames.begin(), frames.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (std::string& frame : frames)
        frame = "value" + frame;
    frames.push_back("CaseGray");
    return frames;
}

SampleScreenLayout DealBoard()
{
    SampleScreenLayout screen{"DATA/UI/ingame/dealboard/dealboard.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(Row(K::Movie, "Moviebox", "ButG_Main", 12, 1, 16, 7.5f));
    // The lights behind the board's centre, looping.
    r.push_back(Row(K::Movie, "Movie_dealboard", "ButG_Main", 10.5f, 0.5f, 19, 0.4f));
    // The value board: two columns of 13 values left and right of the centre. Each value's frames:
    // its amount, a custom prize's plain frame, the grey frame it shows once gone, and the same grey
    // without the amount, which a gone custom prize shows (its clip "gone_prize").
    const Strings& values = ValueNames();
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float x = i < 13 ? 1.0f : 30.0f;
        const float y = 1.0f + float(i % 13) * 2.2f;
        const std::string& name = values[i];
        r.push_back(WithMulti(Row(K::Node, name, "ButG_Main", x, y, 9, 2, {},
                                  {"idle", "Selected", "idle_selected", "selected", "gone_prize"}),
                              "multitexture_" + name,
                              {"amount" + name, "custom" + name, "gone" + name, "goneprize" + name}));
        // A custom prize's label and its copy across the node's middle, over the plain frame, in
        // the colour that reads on that frame.
        for (const char* suffix : {"", "_D"})
        {
            SampleLayoutRow label = Row(K::TextField, Format("textField_%i", int(i)) + suffix, "ButG_Main", x + 0.3f,
                                        y + 0.5f, 8.4f, 1.0f, Lines(1, 0, "justification=centered"));
            WriteOn(label.m_properties, GetSampleElementColor("custom" + name));
            r.push_back(label);
        }
    }
    r.push_back(Row(K::Node, "bar_top", "ButG_Main", 12, 14, 16, 2, {}, {"idle", "over", "idle_over"}));
    // On its bar: a text field never hides its own node, so its box would show empty wherever the
    // board hides the bar (before the first offer, at the final choice, after a deal).
    r.push_back(Row(K::TextField, "textfield_offer", "bar_top", 12.5f, 14.3f, 15, 1.4f, Lines(1, 0, "justification=centered")));
    // The offer's title rides on the offer bar, shown and hidden with it.
    r.push_back(Caption("textfield_offertitle", "bar_top", 12, 13, 16, 1, 1, "The Banker's offer"));
    r.push_back(WithMulti(Row(K::Node, "values_main", "ButG_Main", 16, 9, 8, 3, {}, {"1stchoice", "2ndchoice", "yourcase"}),
                          "multitexture_values", ValueFrames()));
    // A custom prize's label across the grey case the display shows for it, in the colour that
    // reads on the case.
    SampleLayoutRow mainLabel = Row(K::TextField, "textfield_values_main", "ButG_Main", 16.3f, 9.8f, 7.4f, 1.4f,
                                    Lines(1, 0, "justification=centered"));
    WriteOn(mainLabel.m_properties, GetSampleElementColor("CaseGray"));
    r.push_back(mainLabel);
    // The deal panel.
    r.push_back(Row(K::Group, "BUTG_Center", "ButG_Main", 12, 16.5f, 16, 12));
    r.push_back(Caption("textfield_dealprompt", "BUTG_Center", 12, 16.5f, 16, 1.4f, 1, "Take the Banker's offer?"));
    // Wide enough for its intro's words ("THE BANKER'S OFFER") to read.
    r.push_back(Row(K::Movie, "movie_dealbutton", "BUTG_Center", 14, 18, 12, 1.8f));
    r.push_back(Row(K::Button, "BUT_DEAL", "BUTG_Center", 12, 20, 7.5f, 2.5f));
    r.push_back(Row(K::Button, "BUT_NODEAL", "BUTG_Center", 20.5f, 20, 7.5f, 2.5f));
    r.push_back(Row(K::Group, "Butg_helpers", "BUTG_Center", 12, 23.5f, 16, 2));
    for (int i = 1; i <= 3; ++i)
        r.push_back(Row(K::Button, Format("BUT_HELPER%02i", i), "Butg_helpers", 12.0f + float(i - 1) * 5.5f, 23.5f, 5, 2));
    r.push_back(Row(K::Group, "butg_headtohead", "BUTG_Center", 12, 26, 16, 2.5f));
    // Whose deal the amount beside it is.
    r.push_back(WithMulti(Row(K::Node, "HeadToHead", "butg_headtohead", 12, 26, 5, 2.5f), "multitexture_headtohead",
                          {"headtohead_player1", "headtohead_player2"}));
    r.push_back(Row(K::TextField, "textfield_headtohead", "butg_headtohead", 17.5f, 26.5f, 10, 1.5f, Lines(1)));
    // Waiting for the offer.
    r.push_back(Row(K::Group, "BUTG_AwaitingOffer", "ButG_Main", 12, 17, 16, 3));
    r.push_back(Row(K::TextField, "textfield_awaitingoffer", "BUTG_AwaitingOffer", 12.5f, 17.5f, 15, 2, Lines(2, 0, "wrap_text")));
    // The results of a deal.
    r.push_back(Row(K::Group, "BUTG_Results", "ButG_Main", 12, 16.5f, 16, 12));
    // The offer line, shown and hidden with the offer bar. The results repeat the offer field's ID
    // under a node name of their own, on the line's bar so that the field, which the board only
    // ever empties, hides with it.
    r.push_back(Row(K::Node, "YourOffer", "BUTG_Results", 12, 17.8f, 16, 1.5f));
    SampleLayoutRow resultOffer = Row(K::TextField, "textfield_offer", "YourOffer", 12.5f, 18.05f, 15, 1, Lines(1));
    resultOffer.m_nodeName = "textfield_offer_results";
    r.push_back(resultOffer);
    r.push_back(Row(K::Node, "bar_bottom", "BUTG_Results", 12, 19.5f, 16, 1.5f));
    // The accepted deal's amount, named by a caption at the bar's left that shows and hides with it.
    r.push_back(Caption("textfield_yourdealtitle", "bar_bottom", 12.3f, 19.6f, 6, 0.85f, 1, "Your deal:"));
    // On the bar too: a text field never hides its own node, so its box would show empty without a deal.
    r.push_back(Row(K::TextField, "textfield_youroffer", "bar_bottom", 18.5f, 19.6f, 9, 0.85f, Lines(1)));
    r.push_back(Row(K::Node, "info", "BUTG_Results", 12, 20.5f, 16, 0.9f, {}, {"1stchoice", "2ndchoice", "yourcase"}));
    const char* tiers[][3] = {{"Moviebox_High", "values_High", "textfield_values_high"},
                              {"Moviebox_Low", "values_Low", "textfield_values_low"},
                              {"Moviebox_Full", "values_Full", "textfield_values_full"}};
    for (int i = 0; i < 3; ++i)
    {
        const float x = 12.0f + float(i) * 5.4f;
        r.push_back(Row(K::Movie, tiers[i][0], "BUTG_Results", x, 21.5f, 5, 3.75f));
        // Each display shows a value of its own: the frames of the main display.
        r.push_back(WithMulti(Row(K::Node, tiers[i][1], "BUTG_Results", x, 25.5f, 5, 1.5f), "multitexture_values",
                              ValueFrames()));
        r.push_back(Row(K::TextField, tiers[i][2], "BUTG_Results", x + 0.2f, 25.7f, 4.6f, 1.1f, Lines(1)));
    }
    // The two cases of the final choice, then what both held; after a deal the own case, under the
    // accepted offer.
    r.push_back(Row(K::TextField, "textfield_finalcases", "BUTG_Results", 12, 20.5f, 16, 1.0f,
                    Lines(1, 0, "justification=centered")));
    // Keep or trade the own case: the question over the displays, the buttons under them.
    r.push_back(Row(K::Group, "BUTG_TradeCase", "ButG_Main", 12, 16.5f, 16, 12.5f));
    r.push_back(Caption("textfield_tradequestion", "BUTG_TradeCase", 12, 16.6f, 16, 2.5f, 2,
                        "Keep your case, or trade it for the other one?"));
    r.push_back(Row(K::Button, "BUT_TRADE", "BUTG_TradeCase", 12, 27.2f, 7.5f, 2));
    r.push_back(Row(K::Button, "BUT_KEEP", "BUTG_TradeCase", 20.5f, 27.2f, 7.5f, 2));
    return screen;
}

SampleScreenLayout PreviousOffers(const char* path)
{
    SampleScreenLayout screen{path, {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(Row(K::Movie, "MovieBox", "ButG_Main", 1, 1, 16, 12));
    r.push_back(Row(K::Group, "butg_offers", "ButG_Main", 19, 1, 20, 27));
    r.push_back(Caption("textfield_offerstitle", "ButG_Main", 1, 14, 16, 2, 1, "The Banker's offers so far"));
    for (int i = 1; i <= 10; ++i)
    {
        const float y = 1.0f + float(i - 1) * 2.7f;
        r.push_back(Row(K::Node, Format("offer0%i", i), "butg_offers", 19, y, 20, 2.4f));
        r.push_back(Row(K::TextField, Format("textfield_offer0%i", i), "butg_offers", 19.5f, y + 0.2f, 8, 2,
                        Lines(1)));
    }
    return screen;
}

SampleScreenLayout HelperPopup()
{
    SampleScreenLayout screen{"DATA/UI/popup/dealboard_helpers/dealboard_helpers.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Helpers", "", 6, 5, 28, 20));
    r.push_back(Row(K::Node, "portrait", "ButG_Helpers", 7, 6, 8, 8));
    r.push_back(Caption("textfield_advicetitle", "ButG_Helpers", 7, 15, 8, 1.5f, 1, "Your guest says"));
    r.push_back(Row(K::TextField, "textfield_description", "ButG_Helpers", 16, 6, 17, 14, Lines(6, 0, "wrap_text")));
    r.push_back(Row(K::Button, "BUT_CLOSE", "ButG_Helpers", 26, 21, 7, 2));
    return screen;
}

SampleScreenLayout TwoButtonPopup()
{
    SampleScreenLayout screen{"DATA/UI/POPUP/AREYOUSURE/AreYouSure.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_AreYouSure", "", 10, 10, 20, 10));
    r.push_back(Caption("textfield_question", "ButG_AreYouSure", 11, 11, 18, 4, 3, "Are you sure you want to leave this game?"));
    r.push_back(Row(K::Button, "BUT_YES", "ButG_AreYouSure", 11, 16, 8, 2.5f));
    r.push_back(Row(K::Button, "BUT_NO", "ButG_AreYouSure", 21, 16, 8, 2.5f));
    return screen;
}

SampleScreenLayout BankerOfferPopup()
{
    SampleScreenLayout screen{"DATA/UI/POPUP/BANKEROFFER_POPUP/BankerOffer_Popup.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 8, 8, 24, 14));
    r.push_back(Caption("textfield_offertitle", "ButG_Main", 9, 8.3f, 22, 1.5f, 1, "The Banker's offer"));
    r.push_back(Row(K::Node, "node_YourOffer", "ButG_Main", 12, 10, 16, 2.5f));
    r.push_back(Row(K::TextField, "textfield_youroffer", "ButG_Main", 12.5f, 10.5f, 15, 1.5f, Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::Button, "BUT_arrow_L", "ButG_Main", 9, 10, 2.5f, 2.5f));
    r.push_back(Row(K::Button, "BUT_arrow_r", "ButG_Main", 28.5f, 10, 2.5f, 2.5f));
    // The Banker's own offer, which the arrows start from.
    r.push_back(Caption("textfield_suggestedlabel", "ButG_Main", 9, 13.5f, 10.5f, 1.5f, 1, "Suggested offer:"));
    r.push_back(Row(K::TextField, "textfield_Suggestedoffer", "ButG_Main", 20, 13.5f, 11, 1.5f, Lines(1)));
    r.push_back(Row(K::Button, "BUT_ACCEPT", "ButG_Main", 15, 17, 10, 2.5f));
    return screen;
}

SampleScreenLayout InitialsPopup()
{
    SampleScreenLayout screen{"DATA/UI/POPUP/INITIALS_POPUP/INITIALS_POPUP.MESH", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 8, 8, 24, 14));
    // Room for the whole message: a field keeps no more lines than its maximum (its visible lines
    // unless told), dropping the first ones of a longer wrapped text.
    r.push_back(Row(K::TextField, "textfield_Message", "ButG_Main", 9, 9, 22, 4, Lines(3, 4, "wrap_text, justification=centered")));
    r.push_back(Row(K::TextField, "textfield_initials", "ButG_Main", 15, 14, 10, 2, Lines(1, 0, "editable, justification=centered")));
    r.push_back(Caption("textfield_InitialsPrompt", "ButG_Main", 9, 16.2f, 22, 1.4f, 1,
                        "Type your initials (up to 3), then press OK"));
    r.push_back(Row(K::Button, "but_close", "ButG_Main", 16, 18, 8, 2.5f));
    return screen;
}

SampleScreenLayout MessagePopup(const char* path, bool bLarge)
{
    SampleScreenLayout screen{path, {}};
    Rows& r = screen.m_rows;
    const float top = bLarge ? 4.0f : 9.0f;
    const float height = bLarge ? 22.0f : 12.0f;
    r.push_back(Row(K::Group, "ButG_Main", "", 6, top, 28, height));
    r.push_back(Row(K::TextField, "textfield_Title", "ButG_Main", 7, top + 0.5f, 26, 2, Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::TextField, "textfield_message", "ButG_Main", 7, top + 3, 26, height - 7,
                    Lines(bLarge ? 10 : 4, 0, "wrap_text")));
    r.push_back(Row(K::Button, "BUT_CLOSE", "ButG_Main", 10, top + height - 3.5f, 8, 2.5f));
    r.push_back(Row(K::Button, "BUT_START", "ButG_Main", 22, top + height - 3.5f, 8, 2.5f));
    return screen;
}

SampleScreenLayout TitlePopup()
{
    SampleScreenLayout screen{"DATA/UI/POPUP/MESSAGE_POPUP_TITLE/Message_Popup_Title.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 8, 10, 24, 10));
    r.push_back(Row(K::TextField, "textfield_Title", "ButG_Main", 9, 11, 22, 3, Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::Button, "BUT_START", "ButG_Main", 15, 16, 10, 2.5f));
    return screen;
}

SampleScreenLayout PlayerTurnPopup()
{
    SampleScreenLayout screen{"DATA/UI/POPUP/PLAYERTURN_POPUP/PlayerTurn_Popup.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 8, 8, 24, 14));
    r.push_back(Row(K::Node, "node_main", "ButG_Main", 9, 9, 22, 9, {}, {"hidden_showing", "Showing", "Showing_hidden", "hidden"}));
    r.push_back(Row(K::Node, "node_playerBG", "node_main", 10, 10, 9, 7));
    // Whose turn it is, and who plays the Banker: each clip shows its own frame.
    r.push_back(WithMulti(Row(K::Node, "node_player", "node_main", 11, 11, 7, 5, {}, {"player1", "player2", "banker"}),
                          "multitexture_turn", {"turn_player1", "turn_player2", "turn_banker"}));
    r.push_back(Row(K::Node, "node_BankerBG", "node_main", 21, 10, 9, 7));
    r.push_back(WithMulti(Row(K::Node, "node_Banker", "node_main", 22, 11, 7, 5, {}, {"blank", "player1", "player2"}),
                          "multitexture_bankerplayer", {"banker_blank", "banker_player1", "banker_player2"}));
    r.push_back(Row(K::Button, "BUT_CLOSE", "ButG_Main", 16, 19, 8, 2.5f));
    return screen;
}

SampleScreenLayout ChallengeResults()
{
    SampleScreenLayout screen{"DATA/UI/Shell/Results/Results.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    for (int i = 1; i <= 5; ++i)
    {
        const float y = 2.0f + float(i - 1) * 3.0f;
        const std::string node = Format("node_game%i", i);
        r.push_back(Row(K::Node, node, "ButG_Main", 5, y, 30, 2.5f));
        // On the game's node, so that a game not yet played hides with its node and leaves no empty
        // bars (a text field never hides its own node).
        r.push_back(Row(K::TextField, Format("textfield_game%i", i), node, 20, y + 0.4f, 14, 1.7f, Lines(1, 0, "justification=right")));
        r.push_back(Caption(Format("textfield_gamelabel%i", i), node, 6, y + 0.4f, 13, 1.7f, 1, Format("Game %i", i)));
    }
    // Inside the screen's frame: a popup over the screen covers what lies there, and nothing of the
    // title peeks out over the frame's edge above it.
    r.push_back(Caption("textfield_resultstitle", "ButG_Main", 5, 0.95f, 30, 1.0f, 1, "Challenge results"));
    r.push_back(Caption("textfield_totallabel", "ButG_Main", 5, 18, 14, 2, 1, "Total"));
    r.push_back(Caption("textfield_highscorelabel", "ButG_Main", 5, 21, 14, 2, 1, "High score"));
    r.push_back(Row(K::TextField, "textfield_total", "ButG_Main", 20, 18, 14, 2, Lines(1, 0, "justification=right")));
    r.push_back(Row(K::TextField, "textfield_highscore", "ButG_Main", 20, 21, 14, 2, Lines(1, 0, "justification=right")));
    r.push_back(Row(K::Button, "BUT_NEXTGAME", "ButG_Main", 5, 25, 12, 2.5f));
    r.push_back(Row(K::Button, "BUT_MAINMENU", "ButG_Main", 23, 25, 12, 2.5f));
    return screen;
}

SampleScreenLayout HotSeatResults()
{
    SampleScreenLayout screen{"DATA/UI/Shell/results_headtohead/results_headtohead.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    // Each player's column: what the amount of a game is to that player (the contestant's winnings,
    // or the best offer the player made as the Banker), then the amount. The headers stand clear of
    // the background's frame.
    constexpr float ROLE_X[2] = {7.6f, 23.4f}, AMOUNT_X[2] = {12.8f, 28.6f};
    constexpr float ROLE_WIDTH = 5.0f, AMOUNT_WIDTH = 10.0f;
    r.push_back(Caption("textfield_player1_title", "ButG_Main", ROLE_X[0], 1.4f, 15.2f, 1.4f, 1, "Player 1"));
    r.push_back(Caption("textfield_player2_title", "ButG_Main", ROLE_X[1], 1.4f, 15.2f, 1.4f, 1, "Player 2"));
    for (int c = 1; c <= 6; ++c)
    {
        const float y = 3.2f + float(c - 1) * 2.55f;
        const std::string group = Format("butg_game0%i", c);
        r.push_back(Row(K::Group, group, "ButG_Main", 1.5f, y, 37, 2.1f));
        r.push_back(Caption(Format("textfield_gamelabel%i", c), group, 1.5f, y + 0.2f, 5.8f, 1.7f, 1,
                            Format("Game %i", c)));
        // Odd games are player 1's to play, even games player 2's.
        for (int p = 0; p < 2; ++p)
        {
            const bool bPlays = (c % 2 != 0) == (p == 0);
            r.push_back(Caption(Format("textfield_role%i_", p + 1) + Format("game%i", c), group, ROLE_X[p], y + 0.45f,
                                ROLE_WIDTH, 1.2f, 1, bPlays ? "won" : "best offer"));
            r.push_back(Row(K::TextField, Format("textfield_player%i_", p + 1) + Format("game%i", c), group,
                            AMOUNT_X[p], y + 0.2f, AMOUNT_WIDTH, 1.7f, Lines(1, 0, "justification=right")));
        }
    }
    r.push_back(Caption("textfield_totallabel", "ButG_Main", 1.5f, 18.7f, 11, 1.8f, 1, "Total winnings"));
    r.push_back(Row(K::TextField, "textfield_player1_total", "ButG_Main", AMOUNT_X[0], 18.7f, AMOUNT_WIDTH, 1.8f,
                    Lines(1, 0, "justification=right")));
    r.push_back(Row(K::TextField, "textfield_player2_total", "ButG_Main", AMOUNT_X[1], 18.7f, AMOUNT_WIDTH, 1.8f,
                    Lines(1, 0, "justification=right")));
    // After the sixth game: who won the set.
    r.push_back(Row(K::TextField, "textfield_winner", "ButG_Main", 5, 21.5f, 30, 1.8f,
                    Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::Button, "But_startnextround", "ButG_Main", 5, 25, 12, 2.5f));
    r.push_back(Row(K::Button, "But_Quit", "ButG_Main", 23, 25, 12, 2.5f));
    return screen;
}

SampleScreenLayout SingleGameResults()
{
    SampleScreenLayout screen{"DATA/UI/Shell/Results_singlegame/Results_singlegame.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(Caption("textfield_resultstitle", "ButG_Main", 5, 1.5f, 30, 2.5f, 1, "Your winnings"));
    r.push_back(Row(K::TextField, "textfield_winnings", "ButG_Main", 5, 5, 30, 4, Lines(2, 0, "justification=centered")));
    r.push_back(Row(K::Node, "node_highscore", "ButG_Main", 5, 12, 30, 3));
    // On the node's bar, so that its box hides with the node where a game has no high score (a text
    // field never hides its own node).
    r.push_back(Row(K::TextField, "textfield_highscore", "node_highscore", 6, 12.5f, 28, 2, Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::Button, "BUT_ACCEPT", "ButG_Main", 14, 24, 12, 2.5f));
    return screen;
}

SampleScreenLayout HighScorePopup()
{
    SampleScreenLayout screen{"DATA/UI/minigames/results_popup/Results_Popup.MESH", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Results", "", 4, 2, 32, 26));
    r.push_back(Row(K::Node, "results", "ButG_Results", 5, 3, 30, 2, {}, {"results", "highscore"}));
    r.push_back(Row(K::TextField, "textfield_title", "ButG_Results", 6, 3.2f, 28, 1.6f, Lines(1, 0, "justification=centered")));
    r.push_back(Row(K::TextField, "textfield_initials", "ButG_Results", 6, 6, 8, 16, Lines(10, 11)));
    r.push_back(Row(K::TextField, "textfield_Results", "ButG_Results", 15, 6, 19, 16, Lines(10, 11, "justification=right")));
    r.push_back(Row(K::Button, "BUT_LEFT", "ButG_Results", 6, 24, 4, 2.5f));
    r.push_back(Row(K::Button, "BUT_CLOSE", "ButG_Results", 15, 24, 10, 2.5f));
    r.push_back(Row(K::Button, "BUT_RIGHT", "ButG_Results", 30, 24, 4, 2.5f));
    return screen;
}

SampleScreenLayout FiveCases()
{
    SampleScreenLayout screen{"data/ui/MiniGames/5CaseMonty/5CaseMonty.mesh", {}, true};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Camera, "Cam_Main", "", 0, 0, 40, 30));
    r.push_back(Row(K::Group, "ButG_Main", "", 1, 1, 38, 28, {}, {"Swap_1_2", "Swap_2_3", "Swap_3_4", "Swap_4_5", "Idle"}));
    r.push_back(Row(K::Movie, "Moviebox", "ButG_Main", 20, 1, 18, 3.5f));
    r.push_back(Row(K::TextField, "textfield_Rounds", "ButG_Main", 2, 1, 16, 3, Lines(1)));
    r.push_back(Row(K::TextField, "textfield_rules", "ButG_Main", 2, 4.5f, 36, 3.1f,
                    Lines(3, 0,
                          "wrap_text, justification=centered, default_text=\"Follow the million's case through the "
                          "shuffle, then click the button below it. A wrong pick is game over: play starts again "
                          "at Round 1.\"")));
    // Each place holds a value display with its case in front of it, so the value shows only while the
    // case is open: "Open" drops the case below its place, "Close" brings it back. The five cases look
    // alike. "Swap_d_d+1" exchanges places d and d+1.
    auto caseX = [](int p) { return 2.0f + float(p - 1) * 7.5f; };
    constexpr float CASE_TOP = 8.0f, CASE_SIDE = 6.0f, CASE_DROP = 6.5f;
    for (int p = 1; p <= 5; ++p)
    {
        const float x = caseX(p);
        const std::string place = Format("Place%02i", p);
        r.push_back(Row(K::Place, place, "ButG_Main", x, CASE_TOP, CASE_SIDE, CASE_SIDE));
        if (p > 1)
            r.back().m_parentClipMoves.push_back({Format("Swap_%i_", p - 1) + std::to_string(p), caseX(p - 1)});
        if (p < 5)
            r.back().m_parentClipMoves.push_back({Format("Swap_%i_", p) + std::to_string(p + 1), caseX(p + 1)});
        const std::string value = Format("Value%02i", p);
        r.push_back(WithMulti(Row(K::Node, value, place, x + 0.3f, CASE_TOP + 0.3f, CASE_SIDE - 0.6f, CASE_SIDE - 0.6f),
                              "MULTITEXTURE_Values", {"EmptyCase", "Million"}));
        r.push_back(Row(K::Node, Format("Case%02i", p), value, x, CASE_TOP, CASE_SIDE, CASE_SIDE, {}, {"Open", "Close"}));
        r.back().m_clipPoses = {{"Open", {0, 0, 0}, {0, 0, CASE_DROP}}, {"Close", {0, 0, CASE_DROP}, {0, 0, 0}}};
        r.push_back(Row(K::Button, Format("But_%02i", p), "ButG_Main", x, 15, CASE_SIDE, 2));
    }
    r.push_back(Row(K::Node, "node_largecase", "ButG_Main", 15, 21.5f, 10, 3, {}, {"open"}));
    r.push_back(Row(K::Group, "ButG_notice", "ButG_Main", 2, 21.5f, 12, 3));
    r.push_back(Row(K::TextField, "textfiled_rounds", "ButG_notice", 3, 21.5f, 10, 3, Lines(2, 0, "justification=centered")));
    r.push_back(Row(K::Button, "BUT_Quit", "ButG_Main", 2, 25.5f, 9, 2.5f));
    r.push_back(Row(K::Button, "BUT_Retry", "ButG_Main", 15.5f, 25.5f, 9, 2.5f));
    r.push_back(Row(K::Button, "BUT_highscores", "ButG_Main", 29, 25.5f, 9, 2.5f));
    return screen;
}

SampleScreenLayout Memory(int cases)
{
    SampleScreenLayout screen{Format("data/ui/MiniGames/Memory/Memory_%iCases.mesh", cases), {}};
    Rows& r = screen.m_rows;
    Strings girls;
    for (int i = 0; i < 26; ++i)
        girls.push_back(Format("model_%02i", i));
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    r.push_back(Row(K::TextField, "textfield_rules", "ButG_Main", 1, 0.8f, 32, 2.4f,
                    Lines(2, 0,
                          "wrap_text, justification=centered, default_text=\"Click two cases to open them. A matching "
                          "pair stays open; find every pair in as few moves as you can.\"")));
    const int columns = cases <= 16 ? 4 : cases <= 28 ? 7 : cases <= 42 ? 7 : 9;
    const int lines = (cases + columns - 1) / columns;
    const float cellW = 32.0f / float(columns);
    const float cellH = 20.5f / float(lines);
    // Square cases, so that the pictures keep their shape.
    const float side = std::min(0.8f * cellW, 0.9f * cellH);
    // Each case is its button; its picture waits behind the backdrop while the case is closed and
    // comes in front of the button when "Closed_Open" plays. Closing is at once, so that no closed
    // case shows its picture even for a moment.
    constexpr float HIDDEN = -1.8f, SHOWN = 0.08f;
    for (int p = 1; p <= cases; ++p)
    {
        const float x = 1.0f + float((p - 1) % columns) * cellW + (cellW - side) * 0.5f;
        const float y = 3.5f + float((p - 1) / columns) * cellH + (cellH - side) * 0.5f;
        r.push_back(WithMulti(Row(K::Node, Format("Node_%02i", p), "ButG_Main", x, y, side, side, {},
                                  {"Open_Closed", "Closed_Open", "Highlight"}),
                              "MULTITEXTURE_Girls", girls));
        r.back().m_clipPoses = {{"Open_Closed", {HIDDEN, 0, 0}, {HIDDEN, 0, 0}},
                                {"Closed_Open", {HIDDEN, 0, 0}, {SHOWN, 0, 0}},
                                {"Highlight", {HIDDEN, 0, 0}, {HIDDEN, 0, 0}}};
        r.push_back(Row(K::Button, Format("But_Briefcase_%02i", p), "ButG_Main", x, y, side, side));
    }
    r.push_back(Row(K::TextField, "textfield_rounds", "ButG_Main", 1, 25, 20, 2, Lines(1)));
    // Two short lines beside the moves: room for the line that says the run started again.
    r.push_back(Row(K::TextField, "textfiled_rounds", "ButG_Main", 22, 25, 11, 2, Lines(2, 0, "wrap_text")));
    // The notice lies in front of the open pictures.
    r.push_back(Row(K::Group, "ButG_Notice", "ButG_Main", 4, 10, 26, 6));
    r.push_back(Row(K::Place, "NoticePlace", "ButG_Notice", 4, 10, 26, 6));
    r.push_back(Row(K::TextField, "textfield_Notice", "NoticePlace", 4, 10, 26, 6,
                    Lines(3, 0, "wrap_text, justification=centered")));
    ButtonColumn(r, {"BUT_Play", "BUT_Exit", "but_highscores"}, "ButG_Main", 33.5f, 5, 5.5f, 2);
    return screen;
}

SampleScreenLayout Puzzle()
{
    SampleScreenLayout screen{"data/ui/MiniGames/Puzzle/Puzzle.mesh", {}};
    Rows& r = screen.m_rows;
    r.push_back(Row(K::Group, "ButG_Main", "", 0.5f, 0.5f, 39, 29));
    // The board: a 4 x 4 grid of 6-unit cells from (1, 1). The game places every tile itself, a
    // third of the "attach" box's edges apart from the first cell, which is where the tiles' parent
    // stands: the box spans the cells' centres (its height steps the columns down, its width the
    // rows to the right). It hangs in the root, behind the tiles. Each tile shows its part of the
    // picture (SampleMiniGames.cpp cuts the pictures by the same rule).
    r.push_back(Row(K::AttachPoint, "attach", "", 4, 4, 18, 18));
    r.push_back(Row(K::Place, "TileBoard", "ButG_Main", 1, 1, 6, 6));
    for (int t = 1; t <= 15; ++t)
    {
        Strings frames;
        for (int picture = 1; picture <= 4; ++picture)
            frames.push_back(Format("puzzle%i_", picture) + Format("tile%02i", t));
        r.push_back(WithMulti(Row(K::Button, Format("Tile%02i", t), "TileBoard", 1.1f, 1.1f, 5.8f, 5.8f),
                              Format("MULTITEXTURE_Tile%02i", t), frames));
    }
    r.push_back(Row(K::TextField, "textfield_rules", "ButG_Main", 26.5f, 1, 12.5f, 6.4f,
                    Lines(6, 0,
                          "wrap_text, default_text=\"Start mixes up the picture. Click a tile beside the gap to "
                          "slide it in; make the picture whole.\"")));
    // The best score and the moves of this game, each under its label.
    r.push_back(Row(K::TextField, "textfield_BestLabel", "ButG_Main", 26.5f, 8, 6, 1.5f,
                    Lines(1, 0, "justification=centered, default_text=\"Best\"")));
    r.push_back(Row(K::TextField, "textfield_BestScore", "ButG_Main", 26.5f, 9.6f, 6, 2.2f, Lines(1)));
    r.push_back(Row(K::TextField, "textfield_MovesLabel", "ButG_Main", 33, 8, 6, 1.5f,
                    Lines(1, 0, "justification=centered, default_text=\"Moves\"")));
    r.push_back(Row(K::TextField, "textfield_YourScore", "ButG_Main", 33, 9.6f, 6, 2.2f, Lines(1)));
    ButtonColumn(r, {"But_Start", "But_Retry", "NextPuzzle", "Quit"}, "ButG_Main", 27, 14, 11, 2.2f);
    r.push_back(Row(K::Group, "ButG_Congratulations", "ButG_Main", 27, 24, 11, 4));
    return screen;
}

} // namespace

std::vector<SampleScreenLayout> GetSampleScreenLayouts()
{
    std::vector<SampleScreenLayout> screens;
    screens.push_back(MainScreen());
    screens.push_back(ShellBackground());
    screens.push_back(ModeMenu("DATA/UI/Shell/GameModes/GameModes_singleplayers.mesh",
                               {"BUT_TVGAME", "BUT_CHALLENGE", "BUT_HIGHSCORES", "BUT_BACK"}));
    screens.push_back(ModeMenu("DATA/UI/Shell/GameModes/GameModes_twoplayers.mesh",
                               {"BUT_CUSTOMIZEDGAMES", "BUT_HOTSEAT", "BUT_HEADTOHEAD", "BUT_BACK"}));
    screens.push_back(ModeMenu("DATA/UI/Shell/GameModes/GameModes_Customizedgames.mesh",
                               {"BUT_CUSTOMPRIZES", "BUT_QUANTITYPRIZE", "BUT_DURATIONPRIZE", "BUT_BACK"}));
    screens.push_back(ModeMenu("data/ui/shell/GameModes/GameModes_Minigames.mesh",
                               {"BUT_CaseCollector", "BUT_10CaseMonty", "BUT_Memory", "BUT_HighScores", "BUT_Back"}));
    screens.push_back(PrizeEditor());
    screens.push_back(GuestSetup());
    screens.push_back(Options());
    screens.push_back(Credits());
    screens.push_back(CaseSelection());
    screens.push_back(DealBoard());
    screens.push_back(PreviousOffers("DATA/UI/ingame/previousoffers/previousoffers.mesh"));
    screens.push_back(PreviousOffers("DATA/UI/ingame/previousoffers/previousoffers_CustomPrizes.mesh"));
    screens.push_back(HelperPopup());
    screens.push_back(TwoButtonPopup());
    screens.push_back(BankerOfferPopup());
    screens.push_back(InitialsPopup());
    screens.push_back(MessagePopup("DATA/UI/POPUP/MESSAGE_POPUP_LARGE/Message_Popup_Large.mesh", true));
    screens.push_back(MessagePopup("DATA/UI/POPUP/MESSAGE_POPUP/Message_Popup.mesh", false));
    screens.push_back(TitlePopup());
    screens.push_back(PlayerTurnPopup());
    screens.push_back(ChallengeResults());
    screens.push_back(HotSeatResults());
    screens.push_back(SingleGameResults());
    screens.push_back(HighScorePopup());
    screens.push_back(FiveCases());
    for (int cases : {16, 28, 42, 52})
        screens.push_back(Memory(cases));
    screens.push_back(Puzzle());
    return screens;
}
