// The interface meshes of the sample data set, loaded as the screens load them: every mesh in a
// real interface manager, and every element a screen looks up found where the screen looks (the
// root or a named group), of the class it casts to, with the clips it plays and the multi-texture
// frames it selects. The tables are the screens' own lookups, not the generator's layout.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UINode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One element a screen asks for and what it needs from that element. The tables fill this by
// position, so the order of the members is part of their format: ID, container, type, clips,
// multi-textures. The last two default to empty, so an entry such as {id, M, "button"} asks only
// for presence and type.
struct Lookup
{
    // The element's own ID, without its container: nested elements are not written as a path.
    std::string m_id;
    // The container the screen searches: empty for the manager's root.
    std::string m_in;
    // The element's type text.
    std::string m_type;
    // Clips the node's animation table must hold, each with at least one frame. Empty means no
    // clip is asked for.
    std::vector<std::string> m_clips = {};
    // Multi-texture name and the frames the screen selects from (at least).
    std::vector<std::pair<std::string, uint32_t>> m_multiTextures = {};
};

// One mesh and what is looked up in it. A container is resolved by name again for each entry, so a
// group may be listed before or after the elements inside it.
struct ScreenLookups
{
    // Relative to the sample data folder, which Load makes the working folder while it reads the
    // mesh.
    std::string m_path;
    std::vector<Lookup> m_lookups;
};

// Puts one int into a printf pattern, which must hold exactly one int conversion.
// Format("Case%.2d", 3) gives "Case03". The buffer keeps 63 characters and the terminator;
// snprintf cuts longer text without an error, so a longer pattern would yield a wrong ID or path.
// The Memory mesh paths, at 44 characters, fit.
std::string Format(const char* pattern, int value)
{
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// Appends one plain button entry per ID, all in the same container, and leaves what is already in
// the list alone. Buttons that also need clips or multi-textures have to be pushed separately.
void Buttons(std::vector<Lookup>& out, const std::vector<std::string>& ids, const std::string& in)
{
    for (const std::string& id : ids)
        out.push_back({id, in, "button"});
}

// Builds the whole table anew on each call. Screens that share a shape are generated in loops, the
// others are written out. A container named in an entry has to be found in the loaded mesh as
// well, or the test stops at that entry, so groups used as containers need not be listed to be
// required.
std::vector<ScreenLookups> AllLookups()
{
    std::vector<ScreenLookups> screens;
    const std::string M = "ButG_Main";

    {
        ScreenLookups s{"DATA/UI/Shell/MainScreen/MainScreen.mesh", {{M, "", "button group"}}};
        Buttons(s.m_lookups, {"BUT_SINGLEPLAYER", "BUT_TWOPLAYERS", "BUT_MINIGAMES", "BUT_OPTIONS", "BUT_CREDITS", "BUT_EXIT"}, M);
        s.m_lookups.push_back({"moviebox", M, "movie"});
        screens.push_back(s);
    }
    screens.push_back({"DATA/UI/shell/shell_background/shell_background.mesh", {{"Moviebox", "", "movie"}}});
    // The four menus differ only in path and buttons; the loop below adds the group and the two
    // text fields. Two of the lists name one button in two spellings, such as "BUT_HIGHSCORES" and
    // "but_Highscores". Both entries are looked up, so both spellings have to lead to an element.
    const std::pair<const char*, std::vector<std::string>> menus[] = {
        {"DATA/UI/Shell/GameModes/GameModes_singleplayers.mesh", {"BUT_TVGAME", "BUT_CHALLENGE", "BUT_HIGHSCORES", "BUT_BACK", "but_Highscores"}},
        {"DATA/UI/Shell/GameModes/GameModes_twoplayers.mesh", {"BUT_CUSTOMIZEDGAMES", "BUT_HOTSEAT", "BUT_HEADTOHEAD", "BUT_BACK"}},
        {"DATA/UI/Shell/GameModes/GameModes_Customizedgames.mesh", {"BUT_CUSTOMPRIZES", "BUT_QUANTITYPRIZE", "BUT_DURATIONPRIZE", "BUT_BACK"}},
        {"data/ui/shell/GameModes/GameModes_Minigames.mesh", {"BUT_CaseCollector", "BUT_10CaseMonty", "BUT_Memory", "BUT_HighScores", "BUT_Back", "BUT_HIGHSCORES"}},
    };
    for (const auto& [path, buttons] : menus)
    {
        ScreenLookups s{path, {{M, "", "button group"}}};
        Buttons(s.m_lookups, buttons, M);
        s.m_lookups.push_back({"textfield_Description", M, "text field"});
        s.m_lookups.push_back({"textfield_title", M, "text field"});
        screens.push_back(s);
    }
    {
        // The prize-set editor and the quantity and duration editor share this mesh.
        ScreenLookups s{"DATA/UI/Shell/customprizes/customprizes.mesh", {{M, "", "button group"}}};
        auto& l = s.m_lookups;
        // The empty braces stand for the clip list. They are needed to bring the last initialiser
        // to the multi-textures, since the members are filled by position.
        l.push_back({"titlebar", M, "node", {}, {{"multitexture_mode", 3}}});
        l.push_back({"node_titlebar", M, "node", {"Duration", "Quantity"}, {{"multitexture_mode", 3}}});
        l.push_back({"butg_CustomPrizes", M, "button group"});
        l.push_back({"butg_duration", M, "button group"});
        // These rows count from zero without padding: Node_0 to Node_25, each with a text field of
        // the same number. The briefcases further down count from 1 and are padded.
        for (int i = 0; i < 26; ++i)
        {
            l.push_back({Format("Node_%i", i), M, "node", {"selected", "idle"}});
            l.push_back({Format("textfield_%i", i), M, "text field"});
        }
        Buttons(l, {"BUT_ACCEPT", "BUT_BACK", "BUT_ARROW_L", "BUT_ARROW_R", "BUT_CREATE", "but_SaveChanges", "but_CreateSet",
                    "but_DeleteSet", "but_CreatePrize", "but_DeletePrize", "but_Create", "BUT_TIME", "BUT_AMOUNT",
                    "But_delete"},
                M);
        l.push_back({"node_entername", M, "node"});
        l.push_back({"node_Setname", M, "node", {"selected", "idle"}});
        l.push_back({"textfield_setname", M, "text field"});
        l.push_back({"node_amountTime", M, "node", {}, {{"multitexture_amountTime", 2}}});
        l.push_back({"node_amountMin", M, "node", {"selected", "idle"}});
        l.push_back({"node_amountMax", M, "node", {"selected", "idle"}});
        // The one text field of this mesh that is looked up from the manager and not from a group.
        l.push_back({"textfield_CustomPrizes_Popup", "", "text field"});
        l.push_back({"textfield_AmountMin", M, "text field"});
        l.push_back({"textfield_AmountMax", M, "text field"});
        l.push_back({"ButG_TimeMin", M, "button group"});
        l.push_back({"ButG_TimeMax", M, "button group"});
        // A nested container is given by its own ID alone. Container() searches the manager in
        // depth, so butg_duration is found although it lies inside the main group.
        l.push_back({"BUTG_AMOUNTTime", "butg_duration", "button group"});
        // Four units in two groups make eight fields, for example textfield_timemin_days in
        // ButG_TimeMin and textfield_timeMax_days in ButG_TimeMax.
        for (const char* unit : {"days", "hrs", "mins", "secs"})
        {
            l.push_back({std::string("textfield_timemin_") + unit, "ButG_TimeMin", "text field"});
            l.push_back({std::string("textfield_timeMax_") + unit, "ButG_TimeMax", "text field"});
        }
        l.push_back({"butg_Checkboxes", "butg_duration", "button group"});
        Buttons(l, {"CheckBox01", "CheckBox02", "CheckBox03"}, "butg_Checkboxes");
        screens.push_back(s);
    }
    {
        ScreenLookups s{"DATA/UI/Shell/Portraits/Portraits.mesh", {{M, "", "button group"}}};
        auto& l = s.m_lookups;
        Buttons(l, {"BUT_ACCEPT", "BUT_ASSIGN", "BUT_LEFT", "BUT_RIGHT", "BUT_BACK"}, M);
        l.push_back({"ButG_Gender", M, "button group"});
        l.push_back({"ButG_Personality", M, "button group"});
        l.push_back({"butg_smallportraits", M, "button group"});
        Buttons(l, {"BUT_MALE", "BUT_FEMALE"}, "ButG_Gender");
        Buttons(l, {"BUT_AGGRESSIVE", "BUT_NEUTRAL", "BUT_PASSIVE"}, "ButG_Personality");
        Buttons(l, {"BUT_mini01", "BUT_mini02", "BUT_mini03"}, "butg_smallportraits");
        // The marks are plain nodes beside the buttons in the same group, and must hold both a
        // "showing" and an "idle" clip.
        l.push_back({"MALE_SELECTED", "ButG_Gender", "node", {"showing", "idle"}});
        l.push_back({"FEMALE_SELECTED", "ButG_Gender", "node", {"showing", "idle"}});
        for (const char* p : {"AGGRESSIVE", "NEUTRAL", "PASSIVE"})
            l.push_back({std::string(p) + "_SELECTED", "ButG_Personality", "node", {"showing", "idle"}});
        for (int i = 1; i <= 3; ++i)
        {
            l.push_back({Format("PORTRAIT0%i_SELECTED", i), "butg_smallportraits", "node", {"showing", "idle"}});
            // The frame count of 59 equals the number of portraits, 0 to 58, whose colours
            // SamplePicturesTest.cpp counts. The small portraits sit in the main group, while
            // their selection marks sit in butg_smallportraits.
            l.push_back({Format("MiniPortrait0%i", i), M, "node", {}, {{"MULTITEXTURE_Portraits", 59}}});
        }
        l.push_back({"Portrait", M, "node", {}, {{"MULTITEXTURE_Portraits", 59}}});
        l.push_back({"node_helpers", M, "node", {"TVGAME", "CHALLENGE", "CUSTOMPRIZES", "QUANTITYPRIZES", "DURATIONPRIZES", "HOTSEAT"}});
        screens.push_back(s);
    }
    {
        ScreenLookups s{"DATA/UI/Shell/Options/Options.mesh", {{M, "", "button group"}}};
        Buttons(s.m_lookups, {"UPDATE", "ACCEPT", "CheckBox"}, M);
        // Scroll bars are checked here by their declaration only, because IsClassOnHand does not
        // list the type. Their knobs have a test of their own, EveryScrollBarHasAKnobThatSlides.
        for (const char* bar : {"HSCROLLVOICE", "HSCROLLAUDIENCE", "HSCROLLMUSIC", "HSCROLLEFFECTS"})
            s.m_lookups.push_back({bar, M, "scroll bar"});
        screens.push_back(s);
    }
    screens.push_back({"DATA/UI/Shell/Credits/Credits.mesh",
                       {{M, "", "button group"},
                        {"but_mainmenu", M, "button"},
                        {"moviebox", M, "movie"},
                        {"textfield_credits", M, "text field"}}});
    {
        ScreenLookups s{"DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh", {{M, "", "button group"}}};
        auto& l = s.m_lookups;
        l.push_back({"butg_yourcase", M, "button group"});
        l.push_back({"MovieBox", M, "movie"});
        l.push_back({"casesleft", M, "node", {}, {{"multitexture_casesleft", 7}}});
        std::vector<std::string> numbers;
        // Case numbers below ten get their zero from the choice of pattern: 9 gives
        // BUT_Briefcase09 and 10 gives BUT_Briefcase10. The same loop gathers the bare numbers
        // "01" to "26", which are needed as clip names after it.
        for (int i = 1; i <= 26; ++i)
        {
            numbers.push_back(Format(i < 10 ? "0%i" : "%i", i));
            l.push_back({Format(i < 10 ? "node_case_0%i" : "node_case_%i", i), "butg_yourcase", "node", {"idle_in", "idle_out"}});
            l.push_back({Format(i < 10 ? "BUT_Briefcase0%i" : "BUT_Briefcase%i", i), M, "button"});
            l.push_back({Format(i < 10 ? "MOVIE_Girl0%i" : "MOVIE_Girl%i", i), M, "movie"});
        }
        // This one node needs 26 clips, one per case number, so the entry can only be added once
        // the loop has filled the list.
        l.push_back({"YourCase", M, "node", numbers});
        screens.push_back(s);
    }
    {
        ScreenLookups s{"DATA/UI/ingame/dealboard/dealboard.mesh", {{M, "", "button group"}}};
        auto& l = s.m_lookups;
        Buttons(l, {"BUT_DEAL", "BUT_NODEAL", "BUT_HELPER01", "BUT_HELPER02", "BUT_HELPER03", "BUT_TRADE", "BUT_KEEP"}, M);
        for (const char* g : {"BUTG_Center", "BUTG_AwaitingOffer", "BUTG_Results", "BUTG_TradeCase"})
            l.push_back({g, M, "button group"});
        l.push_back({"movie_dealbutton", "BUTG_Center", "movie"});
        l.push_back({"Butg_helpers", "BUTG_Center", "button group"});
        l.push_back({"butg_headtohead", "BUTG_Center", "button group"});
        l.push_back({"HeadToHead", "butg_headtohead", "node", {}, {{"multitexture_headtohead", 2}}});
        l.push_back({"textfield_headtohead", "butg_headtohead", "text field"});
        l.push_back({"textfield_awaitingoffer", "BUTG_AwaitingOffer", "text field"});
        for (const char* movie : {"Moviebox_High", "Moviebox_Low", "Moviebox_Full"})
            l.push_back({movie, "BUTG_Results", "movie"});
        l.push_back({"textfield_offer", "BUTG_Results", "text field"});
        l.push_back({"textfield_youroffer", "BUTG_Results", "text field"});
        l.push_back({"bar_bottom", "BUTG_Results", "node"});
        l.push_back({"YourOffer", "BUTG_Results", "node"});
        // Each of the three names asks for a node and a text field: High gives values_High and
        // textfield_values_High, both in BUTG_Results.
        for (const char* tier : {"High", "Low", "Full"})
        {
            l.push_back({std::string("values_") + tier, "BUTG_Results", "node"});
            std::string field = std::string("textfield_values_") + tier;
            l.push_back({field, "BUTG_Results", "text field"});
        }
        l.push_back({"textfield_offer", M, "text field"});
        l.push_back({"bar_top", M, "node", {"idle", "over", "idle_over"}});
        l.push_back({"Moviebox", M, "movie"});
        // The 27 frames are the 26 values listed below and the frame "CaseGray".
        // EveryValueNameSelectsItsOwnValueFrame selects them one by one.
        l.push_back({"values_main", M, "node", {"1stchoice", "2ndchoice", "yourcase"}, {{"multitexture_values", 27}}});
        l.push_back({"textfield_values_main", M, "text field"});
        // "01" and "1" are two different IDs, so the leading zero must stay. The array has to keep
        // 26 entries, because the loop below runs to a fixed 26.
        const char* values[] = {"01",    "1",     "5",     "10",     "25",     "50",     "75",     "100",    "200",
                                "300",   "400",   "500",   "750",    "1000",   "5000",   "10000",  "25000",  "50000",
                                "75000", "100000", "200000", "300000", "400000", "500000", "750000", "1000000"};
        for (int i = 0; i < 26; ++i)
        {
            // The value is both the node's ID and the end of its multi-texture's name: the node
            // "750" needs multitexture_750 with at least four frames. "Selected" and "selected"
            // are separate entries, so a sequence has to be found under either spelling.
            l.push_back({values[i], M, "node", {"idle", "Selected", "idle_selected", "selected", "gone_prize"},
                         {{std::string("multitexture_") + values[i], 4}}});
            // The text fields are numbered by position and not by value. The pass with i = 12 asks
            // for the node "750" and for textField_12 and textField_12_D.
            l.push_back({Format("textField_%i", i), M, "text field"});
            l.push_back({Format("textField_%i_D", i), M, "text field"});
        }
        screens.push_back(s);
    }
    // Both variants of the mesh have to answer the same lookups, so a change to this list applies
    // to the two of them.
    for (const char* path : {"DATA/UI/ingame/previousoffers/previousoffers_CustomPrizes.mesh",
                             "DATA/UI/ingame/previousoffers/previousoffers.mesh"})
    {
        ScreenLookups s{path, {{M, "", "button group"}, {"MovieBox", M, "movie"}, {"butg_offers", M, "button group"}}};
        for (int i = 1; i <= 10; ++i)
        {
            // The zero is a fixed part of the pattern and not padding. The first field is
            // textfield_offer01 and the tenth is textfield_offer010, not textfield_offer10.
            s.m_lookups.push_back({Format("textfield_offer0%i", i), "butg_offers", "text field"});
            s.m_lookups.push_back({Format("offer0%i", i), "butg_offers", "node"});
        }
        screens.push_back(s);
    }
    screens.push_back({"DATA/UI/popup/dealboard_helpers/dealboard_helpers.mesh",
                       {{"ButG_Helpers", "", "button group"},
                        {"BUT_CLOSE", "ButG_Helpers", "button"},
                        {"textfield_description", "ButG_Helpers", "text field"}}});
    screens.push_back({"DATA/UI/POPUP/AREYOUSURE/AreYouSure.mesh",
                       {{"ButG_AreYouSure", "", "button group"},
                        {"BUT_YES", "ButG_AreYouSure", "button"},
                        {"BUT_NO", "ButG_AreYouSure", "button"}}});
    screens.push_back({"DATA/UI/POPUP/BANKEROFFER_POPUP/BankerOffer_Popup.mesh",
                       {{M, "", "button group"},
                        {"BUT_ACCEPT", M, "button"},
                        {"BUT_arrow_r", M, "button"},
                        {"BUT_arrow_L", M, "button"},
                        {"textfield_youroffer", M, "text field"},
                        {"node_YourOffer", M, "node"},
                        {"textfield_Suggestedoffer", M, "text field"}}});
    screens.push_back({"DATA/UI/POPUP/INITIALS_POPUP/INITIALS_POPUP.MESH",
                       {{M, "", "button group"},
                        {"but_close", M, "button"},
                        {"textfield_initials", M, "text field"},
                        {"textfield_Message", M, "text field"}}});
    for (const char* path : {"DATA/UI/POPUP/MESSAGE_POPUP_LARGE/Message_Popup_Large.mesh",
                             "DATA/UI/POPUP/MESSAGE_POPUP/Message_Popup.mesh"})
        screens.push_back({path,
                           {{M, "", "button group"},
                            {"BUT_CLOSE", M, "button"},
                            {"BUT_START", M, "button"},
                            {"textfield_Title", M, "text field"},
                            {"textfield_message", M, "text field"}}});
    screens.push_back({"DATA/UI/POPUP/MESSAGE_POPUP_TITLE/Message_Popup_Title.mesh",
                       {{M, "", "button group"}, {"BUT_START", M, "button"}, {"textfield_Title", M, "text field"}}});
    // The order in which node_main's clips are listed has no effect here.
    // ThePlayerTurnNodeHidesItselfAfterItsHiddenClip plays two of them and checks how the node
    // ends up.
    screens.push_back({"DATA/UI/POPUP/PLAYERTURN_POPUP/PlayerTurn_Popup.mesh",
                       {{M, "", "button group"},
                        {"BUT_CLOSE", M, "button"},
                        {"node_main", M, "node", {"hidden_showing", "Showing", "Showing_hidden", "hidden"}},
                        {"node_player", M, "node", {"player1", "player2", "banker"}},
                        {"node_playerBG", M, "node"},
                        {"node_Banker", M, "node", {"blank", "player1", "player2"}},
                        {"node_BankerBG", M, "node"}}});
    {
        ScreenLookups s{"DATA/UI/Shell/Results/Results.mesh",
                        {{M, "", "button group"},
                         {"BUT_MAINMENU", M, "button"},
                         {"BUT_NEXTGAME", M, "button"},
                         {"textfield_total", M, "text field"},
                         {"textfield_highscore", M, "text field"}}};
        for (int i = 1; i <= 5; ++i)
        {
            s.m_lookups.push_back({Format("node_game%i", i), M, "node"});
            s.m_lookups.push_back({Format("textfield_game%i", i), M, "text field"});
        }
        screens.push_back(s);
    }
    {
        ScreenLookups s{"DATA/UI/Shell/results_headtohead/results_headtohead.mesh",
                        {{M, "", "button group"},
                         {"But_startnextround", M, "button"},
                         {"But_Quit", M, "button"},
                         {"textfield_player1_total", M, "text field"},
                         {"textfield_player2_total", M, "text field"}}};
        // Only the groups' presence is asked for. The two players' text fields are searched from
        // the main group's node, and their numbers carry no zero: butg_game03 goes with
        // textfield_player1_game3.
        for (int c = 1; c <= 6; ++c)
        {
            const std::string group = Format("butg_game0%i", c);
            s.m_lookups.push_back({group, M, "button group"});
            s.m_lookups.push_back({Format("textfield_player1_game%i", c), M, "text field"});
            s.m_lookups.push_back({Format("textfield_player2_game%i", c), M, "text field"});
        }
        screens.push_back(s);
    }
    screens.push_back({"DATA/UI/Shell/Results_singlegame/Results_singlegame.mesh",
                       {{M, "", "button group"},
                        {"BUT_ACCEPT", M, "button"},
                        {"textfield_highscore", M, "text field"},
                        {"node_highscore", M, "node"},
                        {"textfield_winnings", M, "text field"}}});
    screens.push_back({"DATA/UI/minigames/results_popup/Results_Popup.MESH",
                       {{"ButG_Results", "", "button group"},
                        {"BUT_CLOSE", "ButG_Results", "button"},
                        {"BUT_LEFT", "ButG_Results", "button"},
                        {"BUT_RIGHT", "ButG_Results", "button"},
                        {"results", "ButG_Results", "node", {"results", "highscore"}},
                        {"textfield_Results", "ButG_Results", "text field"},
                        {"textfield_initials", "ButG_Results", "text field"},
                        {"textfield_title", "ButG_Results", "text field"}}});
    {
        // The swap clips belong to the main group's own node, not to the cases, so one clip can
        // move two cases together. "textfield_Rounds" and "textfiled_rounds" are two different IDs
        // in two different groups; neither spelling may be changed to match the other.
        ScreenLookups s{"data/ui/MiniGames/5CaseMonty/5CaseMonty.mesh",
                        {{M, "", "button group", {"Swap_1_2", "Swap_2_3", "Swap_3_4", "Swap_4_5", "Idle"}},
                         {"Cam_Main", "", "camera"},
                         {"Moviebox", M, "movie"},
                         {"textfield_Rounds", M, "text field"},
                         {"ButG_notice", M, "button group"},
                         {"textfiled_rounds", "ButG_notice", "text field"},
                         {"node_largecase", M, "node", {"open"}},
                         {"BUT_Quit", M, "button"},
                         {"BUT_Retry", M, "button"},
                         {"BUT_highscores", M, "button"}}};
        // The precision in "%.2d" pads to two digits, so these run from Case01, Value01 and But_01
        // to Case05, Value05 and But_05.
        for (int p = 1; p <= 5; ++p)
        {
            s.m_lookups.push_back({Format("Case%.2d", p), M, "node", {"Open", "Close"}});
            s.m_lookups.push_back({Format("Value%.2d", p), M, "node", {}, {{"MULTITEXTURE_Values", 2}}});
            s.m_lookups.push_back({Format("But_%.2d", p), M, "button"});
        }
        screens.push_back(s);
    }
    // The number appears in the mesh's name and also sets how many cases it must hold.
    // Memory_52Cases.mesh is checked for the 8 fixed entries, 52 buttons and 52 nodes, 112 lookups
    // in all.
    for (int cases : {16, 28, 42, 52})
    {
        ScreenLookups s{Format("data/ui/MiniGames/Memory/Memory_%iCases.mesh", cases),
                        {{M, "", "button group"},
                         {"textfield_rounds", M, "text field"},
                         {"textfiled_rounds", M, "text field"},
                         {"ButG_Notice", M, "button group"},
                         {"textfield_Notice", "ButG_Notice", "text field"},
                         {"BUT_Exit", M, "button"},
                         {"BUT_Play", M, "button"},
                         {"but_highscores", M, "button"}}};
        for (int p = 1; p <= cases; ++p)
        {
            s.m_lookups.push_back({Format("But_Briefcase_%.2d", p), M, "button"});
            // Every case node carries its own multi-texture with at least 26 frames, besides the
            // three clips.
            s.m_lookups.push_back({Format("Node_%.2d", p), M, "node", {"Open_Closed", "Closed_Open", "Highlight"},
                                   {{"MULTITEXTURE_Girls", 26}}});
        }
        screens.push_back(s);
    }
    {
        // This mesh has no main group in its lookups: all of its elements are asked for at the
        // manager itself, hence the empty container names.
        ScreenLookups s{"data/ui/MiniGames/Puzzle/Puzzle.mesh",
                        {{"attach", "", "attach point"},
                         {"But_Start", "", "button"},
                         {"But_Retry", "", "button"},
                         {"NextPuzzle", "", "button"},
                         {"Quit", "", "button"},
                         {"ButG_Congratulations", "", "button group"},
                         {"textfield_BestScore", "", "text field"},
                         {"textfield_YourScore", "", "text field"}}};
        // Fifteen tiles are a four by four board less the gap, the same count the puzzle picture
        // test uses. Each tile has a multi-texture named after itself, so Tile07 needs
        // MULTITEXTURE_Tile07.
        for (int t = 1; t <= 15; ++t)
            s.m_lookups.push_back({Format("Tile%.2d", t), "", "button", {}, {{Format("MULTITEXTURE_Tile%.2d", t), 4}}});
        screens.push_back(s);
    }
    return screens;
}

// Makes the game's folder the working folder while it lives, as the game runs.
class WorkingFolder
{
public:
    // The old folder is stored in the initialiser, before the body changes it. If the new folder
    // cannot be entered, current_path throws, the object never comes to exist and the working
    // folder stays as it was.
    explicit WorkingFolder(const std::string& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    // Restoring in the destructor covers every way out of the scope, so Load can return early from
    // its chain of conditions.
    ~WorkingFolder() { std::filesystem::current_path(m_previous); }

private:
    // current_path() returns an absolute path, so going back does not depend on the folder entered
    // in between.
    std::filesystem::path m_previous;
};

// Tells whether one of the node's own attach points declares the element; children are not looked
// at. A null node or a node without a mesh gives false, which lets FindDeclaringNode ask this of
// nodes that only group others.
bool BlockNames(CMeshInstance* node, const std::string& type, const std::string& id)
{
    const CShadedMesh* mesh = node ? node->GetMesh() : nullptr;
    if (!mesh)
        return false;
    const CAttachTable& table = mesh->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const char* text = table.GetAttachPointText(i);
        std::string value;
        // The order of the conditions matters: the text is tested for null before it is read, and
        // ReadProperty has to fill the value before it is compared. A block of the right type
        // without an ID is passed over.
        if (text && UIEqualIDs(ReadElementType(text).c_str(), type.c_str()) && ReadProperty(text, "ID", &value) &&
            UIEqualIDs(value.c_str(), id.c_str()))
            return true;
    }
    return false;
}

// The node below (or at) the start whose property blocks declare an element of the type and ID.
CMeshInstance* FindDeclaringNode(CMeshInstance* node, const std::string& type, const std::string& id)
{
    if (!node)
        return nullptr;
    // The start itself is tested before its children, so a search for a type and ID the start
    // declares returns the start. Callers that want something below it have to compare the result
    // with the start.
    if (BlockNames(node, type, id))
        return node;
    // Depth first, in the order of the child list: a whole branch is searched before the next
    // child, and the first match ends the search.
    for (auto& [child, attach] : node->m_childEntries)
    {
        (void)attach;
        if (CMeshInstance* found = FindDeclaringNode(child, type, id))
            return found;
    }
    return nullptr;
}

// The element types that are checked by C++ class. The others in the tables (text field, movie,
// scroll bar) are checked by the text that declares them. A type added here also needs a branch in
// HasClassOf, which otherwise answers false. The comparison is exact, so the tables must spell the
// types this way.
bool IsClassOnHand(const std::string& type)
{
    return type == "button" || type == "button group" || type == "node" || type == "camera" || type == "attach point";
}

// Checks the element's class at run time against the type named in the table. A null element gives
// false for every type, because dynamic_cast of null is null.
bool HasClassOf(C3DUIElement* element, const std::string& type)
{
    // The second cast keeps a button group from passing as a button wherever it would also satisfy
    // the first cast.
    if (type == "button")
        return dynamic_cast<C3DUIButton*>(element) && !dynamic_cast<C3DUIButtonGroup*>(element);
    if (type == "button group")
        return dynamic_cast<C3DUIButtonGroup*>(element) != nullptr;
    if (type == "node")
        return dynamic_cast<CUINode*>(element) != nullptr;
    if (type == "camera")
        return dynamic_cast<CUICamera*>(element) != nullptr;
    if (type == "attach point")
        return dynamic_cast<CUIAttachPoint*>(element) != nullptr;
    return false;
}

// Gives each test a data set of its own, known to the world, and loads one mesh at a time into
// m_manager. Load replaces the manager, so elements, nodes and containers taken from an earlier
// mesh must not be used after the next call.
class SampleScreenMeshesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetUp runs before each test of the fixture, so these registrations are repeated when
        // several tests run in one process.
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        m_dataSet = std::make_unique<CSourceDataSet>();
        // The world receives a plain pointer while the fixture keeps ownership. TearDown therefore
        // has to take the pointer back.
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        // The manager goes first, while the data set its meshes came from still exists.
        m_manager.reset();
        // Still the world's data set while it goes, so the meshes it unloads release their materials.
        m_dataSet.reset();
        // Cleared last, so that no pointer to the destroyed data set is left for the next test.
        SetWorldDataSet(nullptr);
    }
    // Loads the mesh from the game's folder into a fresh manager, as LoadUI does.
    bool Load(const std::string& path)
    {
        // Lives to the end of the function, so the mesh and whatever is read along with it by
        // relative path are looked for in the sample data folder. The test's own working folder is
        // back once Load returns.
        WorkingFolder working(test::SampleDataFolder());
        // The new manager is constructed before the assignment destroys the old one, so for a
        // moment both exist.
        m_manager = std::make_unique<C3DUIManager>();
        // A result of 0 counts as success. The carrier count is tested before carrier 0 is
        // fetched, and exactly one is demanded because the tests take that carrier's root node to
        // stand for the whole mesh.
        return m_manager->Load(path.c_str(), true) == 0 && m_manager->GetCarrierCount() == 1 &&
               m_manager->GetCarrier(0)->GetRootNode();
    }
    // Turns the table's container name into something to search. An empty name is the manager
    // itself; other names are searched for in depth. The result is null when nothing has that ID
    // or when the element found is not a container. It belongs to the manager.
    CBaseUIContainer* Container(const std::string& id)
    {
        if (id.empty())
            return m_manager.get();
        return dynamic_cast<CBaseUIContainer*>(m_manager->FindElementDeep(id.c_str()));
    }

    // Members are destroyed in reverse order of declaration, so with the data set declared first
    // the manager would go before it, as in TearDown.
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::unique_ptr<C3DUIManager> m_manager;
};

// Takes each lookup through the same steps: find the container, find the element's node by class
// or by declaration, then check clips and multi-textures on that node. The ASSERT lines guard what
// later lines dereference and end the whole test, so the screens after a failure of that kind are
// not reached; EXPECT failures let it go on.
TEST_F(SampleScreenMeshesTest, EveryElementAScreenLooksUpIsWhereItLooks)
{
    for (const ScreenLookups& screen : AllLookups())
    {
        SCOPED_TRACE(screen.m_path);
        ASSERT_TRUE(Load(screen.m_path));
        EXPECT_NE(m_manager->GetCamera(), nullptr);
        for (const Lookup& lookup : screen.m_lookups)
        {
            SCOPED_TRACE(lookup.m_id + " in " + (lookup.m_in.empty() ? "the root" : lookup.m_in));
            CBaseUIContainer* container = Container(lookup.m_in);
            ASSERT_NE(container, nullptr);
            CMeshInstance* node = nullptr;
            if (IsClassOnHand(lookup.m_type))
            {
                // The lookup goes through the container's own FindElement, so an element that
                // exists elsewhere in the mesh but cannot be reached from this container fails
                // here.
                C3DUIElement* element = container->FindElement(lookup.m_id.c_str());
                ASSERT_NE(element, nullptr);
                EXPECT_TRUE(HasClassOf(element, lookup.m_type)) << element->GetTypeName();
                node = element->GetNode();
            }
            else
            {
                // Elements of classes this program does not link: the declaring node below the
                // container's own.
                auto* element = dynamic_cast<C3DUIElement*>(container);
                // The cast crosses from the container side to the element side of a group. Where
                // the container is no element, the search starts at the root node of the only
                // carrier.
                CMeshInstance* start = element ? element->GetNode() : m_manager->GetCarrier(0)->GetRootNode();
                node = FindDeclaringNode(start, lookup.m_type, lookup.m_id);
            }
            ASSERT_NE(node, nullptr) << "no " << lookup.m_type;
            // For the types found through FindElement this ties the object back to the mesh: the
            // node must carry the block with that type and ID. For the others it repeats the
            // condition the search has already met.
            EXPECT_TRUE(BlockNames(node, lookup.m_type, lookup.m_id));
            for (const std::string& clip : lookup.m_clips)
            {
                // A node without an animation table is treated like one without the clip, so both
                // end in the same message.
                const CAnimationSequence* sequence =
                    node->m_animationTable ? node->m_animationTable->FindSequence(clip.c_str(), false) : nullptr;
                ASSERT_NE(sequence, nullptr) << "clip " << clip;
                EXPECT_GT(sequence->m_frameCount, 0u) << clip;
            }
            for (const auto& [name, frames] : lookup.m_multiTextures)
            {
                // A negative index means the node has no multi-texture of that name, so it must be
                // ruled out before the cast to unsigned below.
                const int32_t entry = node->FindMultiTexture(name.c_str());
                ASSERT_GE(entry, 0) << name;
                const CMultiTextureAttachment* multi = node->GetMultiTextureEntry(uint32_t(entry))->first;
                ASSERT_NE(multi, nullptr);
                EXPECT_GE(multi->m_frameCount, frames) << name;
                // Runs over the frames the mesh really has, not just the number the table asks
                // for, so an extra frame without a material is reported too.
                for (uint32_t f = 0; f < multi->m_frameCount; ++f)
                    EXPECT_NE(node->GetMesh()->GetMaterial(multi->m_frames[f]), nullptr) << name << " frame " << f;
                // Selecting the last frame on the node shows it there.
                const uint32_t last = multi->m_frameCount - 1;
                // A frame entry is the number of a material in the mesh, and the slot is the place
                // on the node where it is shown. With four frames, frame 3 is selected, and the
                // slot must then hold the mesh's material number m_frames[3].
                node->SetMultiTextureFrame(uint32_t(entry), last, true);
                EXPECT_EQ(node->GetMaterial(multi->m_materialSlot), node->GetMesh()->GetMaterial(multi->m_frames[last]))
                    << name;
            }
        }
    }
}

// Looks into the scroll bars by their declarations, since their class is not available to this
// program. Each bar needs geometry of its own and a knob below it with a "SlideMe" clip.
TEST_F(SampleScreenMeshesTest, EveryScrollBarHasAKnobThatSlides)
{
    ASSERT_TRUE(Load("DATA/UI/Shell/Options/Options.mesh"));
    auto* group = dynamic_cast<C3DUIContainer*>(m_manager->FindElement("ButG_Main"));
    ASSERT_NE(group, nullptr);
    for (const char* bar : {"HSCROLLVOICE", "HSCROLLAUDIENCE", "HSCROLLMUSIC", "HSCROLLEFFECTS"})
    {
        SCOPED_TRACE(bar);
        CMeshInstance* barNode = FindDeclaringNode(group->GetNode(), "scroll bar", bar);
        ASSERT_NE(barNode, nullptr);
        // The track is the bar's own visible geometry.
        ASSERT_NE(barNode->GetMesh()->GetGeometry(), nullptr);
        // The search starts at this bar's node, so the four bars cannot share one knob by name:
        // each must find a "Nub" in its own branch.
        CMeshInstance* knob = FindDeclaringNode(barNode, "node", "Nub");
        ASSERT_NE(knob, nullptr);
        // FindDeclaringNode may return the node it starts from. The knob has to be a separate node
        // to slide while the track stays put.
        ASSERT_NE(knob, barNode);
        ASSERT_NE(knob->m_animationTable, nullptr);
        const CAnimationSequence* slide = knob->m_animationTable->FindSequence("SlideMe", false);
        ASSERT_NE(slide, nullptr);
        // A clip of zero length would be found but would give the knob no range to move through.
        EXPECT_GT(slide->m_duration, 0.0f);
    }
}

// The name of the material the node shows in the multi-texture's slot.
std::string Shown(CMeshInstance* node, int32_t entry)
{
    // The entry must be a valid index on this node, which the caller checks after
    // FindMultiTexture. An empty slot gives an empty name, which then fails the comparison with
    // the expected one.
    const CMultiTextureAttachment* multi = node->GetMultiTextureEntry(uint32_t(entry))->first;
    const CMaterial* material = node->GetMaterial(multi->m_materialSlot);
    return material ? material->GetName() : "";
}

// Selects frames by name, as opposed to the lookup test, which selects by number. The material
// shown afterwards tells whether the name led to the right frame.
TEST_F(SampleScreenMeshesTest, EveryValueNameSelectsItsOwnValueFrame)
{
    ASSERT_TRUE(Load("DATA/UI/ingame/dealboard/dealboard.mesh"));
    auto* node = dynamic_cast<CUINode*>(m_manager->FindElement("values_main"));
    ASSERT_NE(node, nullptr);
    CMeshInstance* instance = node->GetNode();
    const int32_t entry = instance->FindMultiTexture("multitexture_values");
    ASSERT_GE(entry, 0);
    const char* values[] = {"01",    "1",     "5",     "10",     "25",     "50",     "75",     "100",    "200",
                            "300",   "400",   "500",   "750",    "1000",   "5000",   "10000",  "25000",  "50000",
                            "75000", "100000", "200000", "300000", "400000", "500000", "750000", "1000000"};
    std::vector<std::string> seen;
    for (const char* value : values)
    {
        SCOPED_TRACE(value);
        node->SetMultitextureForNode("multitexture_values", value);
        const std::string name = Shown(instance, entry);
        // The frame's name holds the value and no other digits.
        std::string digits;
        // Comparing the complete run of digits tells apart values that contain one another: a
        // frame whose digits are "1000" does not pass for "100", and the frame for "01" must keep
        // its zero to differ from "1".
        for (char c : name)
            if (c >= '0' && c <= '9')
                digits += c;
        EXPECT_EQ(digits, value) << name;
        seen.push_back(name);
    }
    // This frame has no digits to compare, so its full name is checked. It also shows that the
    // node can leave the last value's frame again.
    node->SetMultitextureForNode("multitexture_values", "CaseGray");
    EXPECT_EQ(Shown(instance, entry), "CaseGray");
}

// Plays the two closing clips through the queue and steps the manager until the node hides. The
// ending depends on the "hidden" clip coming to an end, so its wrap mode is checked first.
TEST_F(SampleScreenMeshesTest, ThePlayerTurnNodeHidesItselfAfterItsHiddenClip)
{
    ASSERT_TRUE(Load("DATA/UI/POPUP/PLAYERTURN_POPUP/PlayerTurn_Popup.mesh"));
    auto* node = dynamic_cast<CUINode*>(m_manager->FindElement("node_main"));
    ASSERT_NE(node, nullptr);
    const CAnimationSequence* hidden = node->GetNode()->m_animationTable->FindSequence("hidden", false);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->m_wrapMode, 0) << "a looping clip never ends";
    node->QueueClip("Showing_hidden", true, 1.0f, false);
    node->QueueClip("hidden", false, 1.0f, true);
    // Queueing alone must not hide the node; the change has to come from the updates that follow.
    EXPECT_NE(node->GetState(), UI_STATE_HIDDEN);
    // Steps 0.05 seconds at a time and stops as soon as the node is hidden, after 100 steps or 5
    // seconds at the latest. The limit keeps a node that never hides from hanging the test, and
    // the check after the loop reports it.
    for (int i = 0; i < 100 && node->GetState() != UI_STATE_HIDDEN; ++i)
        m_manager->Update(0.05f);
    EXPECT_EQ(node->GetState(), UI_STATE_HIDDEN);
}

// Compares the cases' centres after each swap clip with where they stood at rest, and finally
// checks that "Idle" returns them there.
TEST_F(SampleScreenMeshesTest, EachFiveCaseSwapExchangesTwoCasesAndIdleBringsThemBack)
{
    ASSERT_TRUE(Load("data/ui/MiniGames/5CaseMonty/5CaseMonty.mesh"));
    auto* group = dynamic_cast<C3DUIButtonGroup*>(m_manager->FindElement("ButG_Main"));
    ASSERT_NE(group, nullptr);
    // Returns the centres of Case01 to Case05 in that order. If a case is missing the list is cut
    // short, so callers assert the size of five before indexing.
    auto centres = [&]() {
        std::vector<C3DVector> out;
        for (int p = 1; p <= 5; ++p)
        {
            C3DUIElement* element = group->FindElement(Format("Case%.2d", p).c_str());
            EXPECT_NE(element, nullptr);
            if (!element)
                return out;
            // World bounds are used because the clip plays on the group's node: the cases'
            // movement shows in world space.
            const CBox box = element->GetNode()->GetExactWorldBounds(false);
            out.push_back((box.m_min + box.m_max) * 0.5f);
        }
        return out;
    };
    // Starts the clip on the group's node and advances it by 20 steps of 0.05, one second in all.
    // The positions are read after that, so a swap must have reached its end within the second.
    auto play = [&](const std::string& name) {
        EXPECT_NE(group->GetNode()->SetAnimation(name.c_str(), true, 1.0f, 0.0f, 0.0f), nullptr) << name;
        for (int i = 0; i < 20; ++i)
            m_manager->Update(0.05f);
    };
    // An update that advances no time comes before the first measurement, so the rest positions
    // are taken before a clip has been played.
    m_manager->Update(0.0f);
    const std::vector<C3DVector> rest = centres();
    ASSERT_EQ(rest.size(), 5u);
    for (int d = 1; d <= 4; ++d)
    {
        SCOPED_TRACE(d);
        // Format takes a single number, so the second is appended: d = 2 gives "Swap_2_" and then
        // "Swap_2_3".
        play(Format("Swap_%i_", d) + std::to_string(d + 1));
        const std::vector<C3DVector> now = centres();
        ASSERT_EQ(now.size(), 5u);
        for (int p = 1; p <= 5; ++p)
        {
            // With d = 2, case 2 is expected at the rest place of 3, case 3 at that of 2, and
            // cases 1, 4 and 5 at their own. The comparison is with the rest positions and not
            // with the previous clip's, so Swap_2_3 must also show case 1 back in place after
            // Swap_1_2 had moved it.
            const int expected = p == d ? d + 1 : p == d + 1 ? d : p;
            EXPECT_NEAR((now[size_t(p - 1)] - rest[size_t(expected - 1)]).Length(), 0.0f, 0.01f)
                << "case " << p << " at " << now[size_t(p - 1)].x << " " << now[size_t(p - 1)].y << " " << now[size_t(p - 1)].z
                << " rest " << rest[size_t(expected - 1)].x << " " << rest[size_t(expected - 1)].y << " " << rest[size_t(expected - 1)].z;
        }
    }
    // Cases 4 and 5 are still exchanged from the last swap at this point, so "Idle" has something
    // to undo.
    play("Idle");
    const std::vector<C3DVector> back = centres();
    ASSERT_EQ(back.size(), 5u);
    for (int p = 0; p < 5; ++p)
        EXPECT_NEAR((back[size_t(p)] - rest[size_t(p)]).Length(), 0.0f, 0.01f) << "case " << p + 1;
}

// The property text of the node's block that declares the element.
std::string DeclaringText(CMeshInstance* node, const std::string& type, const std::string& id)
{
    // Needs a node that has a mesh, such as one returned by FindDeclaringNode. The match is the
    // same as in BlockNames, and the first matching block is returned whole so that its other
    // properties can be read; without a match the text is empty.
    const CAttachTable& table = node->GetMesh()->GetAttachTable();
    for (uint32_t i = 0; i < table.GetCount(); ++i)
    {
        const char* text = table.GetAttachPointText(i);
        std::string value;
        if (text && UIEqualIDs(ReadElementType(text).c_str(), type.c_str()) && ReadProperty(text, "ID", &value) &&
            UIEqualIDs(value.c_str(), id.c_str()))
            return text;
    }
    return std::string();
}

// Checks the links between buttons as the mesh states them, then tries one step of real
// navigation.
TEST_F(SampleScreenMeshesTest, TheMenuButtonsLinkToTheirNeighboursInTableOrder)
{
    // Position in these lists decides who is whose neighbour, so a button appears once only,
    // without the second spellings found in AllLookups.
    const std::pair<const char*, std::vector<std::string>> menus[] = {
        {"DATA/UI/Shell/MainScreen/MainScreen.mesh",
         {"BUT_SINGLEPLAYER", "BUT_TWOPLAYERS", "BUT_MINIGAMES", "BUT_OPTIONS", "BUT_CREDITS", "BUT_EXIT"}},
        {"DATA/UI/Shell/GameModes/GameModes_singleplayers.mesh", {"BUT_TVGAME", "BUT_CHALLENGE", "BUT_HIGHSCORES", "BUT_BACK"}},
        {"data/ui/shell/GameModes/GameModes_Minigames.mesh",
         {"BUT_CaseCollector", "BUT_10CaseMonty", "BUT_Memory", "BUT_HighScores", "BUT_Back"}},
    };
    for (const auto& [path, buttons] : menus)
    {
        SCOPED_TRACE(path);
        ASSERT_TRUE(Load(path));
        auto* group = dynamic_cast<C3DUIContainer*>(m_manager->FindElement("ButG_Main"));
        ASSERT_NE(group, nullptr);
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            SCOPED_TRACE(buttons[i]);
            C3DUIElement* button = group->FindElement(buttons[i].c_str());
            ASSERT_NE(button, nullptr);
            // Up and left name the button before, down and right the one after. BUT_TWOPLAYERS
            // links back to BUT_SINGLEPLAYER and on to BUT_MINIGAMES. The ends do not wrap round:
            // the first button's up and left links and the last one's down and right links must be
            // empty.
            const std::string before = i > 0 ? buttons[i - 1] : "";
            const std::string after = i + 1 < buttons.size() ? buttons[i + 1] : "";
            EXPECT_TRUE(UIEqualIDs(button->m_up.c_str(), before.c_str())) << button->m_up;
            EXPECT_TRUE(UIEqualIDs(button->m_left.c_str(), before.c_str())) << button->m_left;
            EXPECT_TRUE(UIEqualIDs(button->m_down.c_str(), after.c_str())) << button->m_down;
            EXPECT_TRUE(UIEqualIDs(button->m_right.c_str(), after.c_str())) << button->m_right;
        }
        // The keyboard walks the column: down from the first button focuses the second.
        group->FocusElement(buttons[0].c_str());
        // Navigate is given the ID of the button to leave, and the group's m_focusID tells where
        // the focus went.
        group->Navigate(buttons[0].c_str(), UI_DIRECTION_DOWN);
        EXPECT_TRUE(UIEqualIDs(group->m_focusID.c_str(), buttons[1].c_str())) << group->m_focusID;
    }
}

TEST_F(SampleScreenMeshesTest, TheTextFieldsCarryTheirFaceAndLineCounts)
{
    // The counts are kept as text because ReadProperty delivers text. A null maximum says that the
    // field must have no "max_lines" property at all.
    const struct
    {
        const char* path;
        const char* id;
        const char* visible;
        const char* maximum;
    } fields[] = {
        {"DATA/UI/Shell/GameModes/GameModes_singleplayers.mesh", "textfield_Description", "15", nullptr},
        {"DATA/UI/Shell/GameModes/GameModes_twoplayers.mesh", "textfield_Description", "15", nullptr},
        {"DATA/UI/Shell/GameModes/GameModes_Customizedgames.mesh", "textfield_Description", "15", nullptr},
        {"data/ui/shell/GameModes/GameModes_Minigames.mesh", "textfield_Description", "15", nullptr},
        {"DATA/UI/Shell/Credits/Credits.mesh", "textfield_credits", "18", "1000"},
    };
    for (const auto& field : fields)
    {
        SCOPED_TRACE(std::string(field.path) + " " + field.id);
        ASSERT_TRUE(Load(field.path));
        CMeshInstance* node = FindDeclaringNode(m_manager->GetCarrier(0)->GetRootNode(), "text field", field.id);
        ASSERT_NE(node, nullptr);
        const std::string text = DeclaringText(node, "text field", field.id);
        std::string value;
        EXPECT_TRUE(ReadProperty(text.c_str(), "num_lines", &value));
        EXPECT_EQ(value, field.visible);
        // Compares presence with expectation in both directions: the credits field must have the
        // property, and the description fields fail if they have one.
        EXPECT_EQ(ReadProperty(text.c_str(), "max_lines", &value), field.maximum != nullptr);
        if (field.maximum)
        {
            // Guarded by the condition above, since a null maximum cannot be compared with a
            // string.
            EXPECT_EQ(value, field.maximum);
        }
        EXPECT_TRUE(ReadProperty(text.c_str(), "Type_Face", &value));
        EXPECT_EQ(value, "DejaVu Sans");
        // The text lies on a box attach point.
        bool onBox = false;
        // Finds the declaring block again by its complete text, because the kind of attach point
        // is stored beside the text and not in it. One box attach point with that text is enough.
        const CAttachTable& table = node->GetMesh()->GetAttachTable();
        for (uint32_t i = 0; i < table.GetCount(); ++i)
            onBox = onBox || (table.GetAttachPoint(i)->m_attachType == ATTACH_BOX &&
                              DeclaringText(node, "text field", field.id) == table.GetAttachPointText(i));
        EXPECT_TRUE(onBox);
    }
}

} // namespace
