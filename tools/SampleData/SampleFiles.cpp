// The text files the game reads: the display size, the four built-in prize sets, the quantity and
// duration prizes and the guests' responses. All lines end in CR LF, as the game writes them.
#include "SampleData.h"

#include <cstdio>

namespace
{

// One row per file in data/sets. WriteSampleFiles puts the name under [SetName] and the prizes, in
// array order, under [Prizes]. Rows are filled by position, so the order of these fields is part
// of the table.
struct PrizeSet
{
    const char* file;
    const char* name;
    // Give all 26: a shorter list still compiles but leaves null pointers at its end, and
    // appending one of those to a std::string is undefined. A longer list does not compile.
    const char* prizes[26];
};

// At most 22 characters a prize (the editor's limit) and 15 a name; no square brackets.
const PrizeSet PRIZE_SETS[] = {
    {"A_Chores.ini",
     "Chores",
     {"Wash the dishes",   "Take out the trash", "Mow the lawn",      "Vacuum the stairs", "Walk the dog",
      "Clean the windows", "Fold the laundry",   "Water the plants",  "Sweep the porch",   "Dust the shelves",
      "Wash the car",      "Rake the leaves",    "Clean the fridge",  "Iron five shirts",  "Scrub the tub",
      "Weed the garden",   "Make the beds",      "Clean the oven",    "Sort the mail",     "Polish the shoes",
      "Shovel the snow",   "Tidy the garage",    "Cook dinner",       "Feed the cat",      "Mop the kitchen",
      "A week off chores"}},
    {"B_Couples.ini",
     "Couples",
     {"Breakfast in bed",  "Back rub",           "Movie of your pick", "Dinner for two",    "A long walk",
      "Picnic lunch",      "Foot rub",           "Slow dance",         "Love letter",       "Bubble bath",
      "Sunset drive",      "Home-made cake",     "Stargazing night",   "Day at the beach",  "Board game night",
      "Breakfast out",     "Surprise gift",      "Weekend away",       "Flowers",           "Candlelit supper",
      "Concert tickets",   "Cooking lesson",     "Lazy Sunday",        "Museum visit",      "Spa afternoon",
      "Dream holiday"}},
    {"D_Parent to child.ini",
     "Parent to child",
     {"Extra story",       "Ice cream",          "Stay up late",       "Trip to the park",  "New crayons",
      "Pizza night",       "Pick the movie",     "Sleepover",          "Zoo visit",         "Pancakes",
      "Extra pocket money", "Skip one chore",    "Game night",         "Bike ride",         "New book",
      "Swimming trip",     "Camp in the garden", "Baking day",         "Friend for dinner", "Cinema trip",
      "Museum day",        "Fishing trip",       "New toy",            "Theme park",        "Birthday party",
      "Holiday pick"}},
    {"E_New Parents.ini",
     "New Parents",
     {"One full night",    "Diaper duty",        "Morning feed",       "Nap time",          "Bath time",
      "Stroller walk",     "Lullaby shift",      "Laundry run",        "Bottle washing",    "Grocery run",
      "Coffee in bed",     "Hour of quiet",      "Date night",         "Nursery tidy",      "Cooked dinner",
      "Sleep in Saturday", "Pram cleaning",      "Story time",         "Toy tidy",          "Hot shower",
      "Babysat evening",   "Park trip",          "Weekend lie-in",     "Photo album",       "Family visit",
      "Day off duty"}},
};

// A row of the quantity or duration table, which PrizeFile turns into one section. The
// initialisers go by position, so swapping minTime and maxTime would still compile and silently
// exchange the two limits.
struct Prize
{
    const char* name;
    int32_t gameType;
    double minAmount;
    double maxAmount;
    // Index k pairs with TIME_KEYS[k] in PrizeFile, so {0, 30, 0, 0} comes out as 30 minutes.
    int32_t minTime[4]; // seconds, minutes, hours, days
    int32_t maxTime[4];
    int32_t curve;
};

// Every curve once in each file.
const Prize QUANTITY_PRIZES[] = {
    {"Jellybeans", 0, 1.0, 52.0, {0, 0, 0, 0}, {0, 0, 0, 0}, 2},
    {"Push-ups", 0, 5.0, 100.0, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
    {"Dish nights", 0, 1.0, 30.0, {0, 0, 0, 0}, {0, 0, 0, 0}, 1},
};
// These rows share game type 1 and amounts of 1 to 26; their times vary from row to row, while the
// quantity rows leave the times at zero.
const Prize DURATION_PRIZES[] = {
    {"Foot rub", 1, 1.0, 26.0, {0, 0, 0, 0}, {0, 0, 1, 0}, 0},
    {"Treadmill", 1, 1.0, 26.0, {0, 0, 2, 0}, {0, 0, 0, 0}, 1},
    {"Back rub", 1, 1.0, 26.0, {0, 1, 0, 0}, {0, 30, 0, 0}, 2},
};

// Builds the whole file in memory: a header with the count, then for each row its name, amounts,
// curve, type, four minimum times and four maximum times. A count of 0 gives the header alone.
std::string PrizeFile(const Prize* prizes, size_t count)
{
    // NUM comes from the same count that drives the loop, so it agrees with the sections: three
    // rows give NUM=3 and [Prize0] to [Prize2].
    std::string text = "[LAST_PRIZE_PLAYED]\r\nPrizeNum=0\r\n[NUM_PRIZES]\r\nNUM=" + std::to_string(count) + "\r\n";
    static const char* const TIME_KEYS[] = {"Seconds", "Minutes", "Hours", "Days"};
    for (size_t i = 0; i < count; ++i)
    {
        const Prize& prize = prizes[i];
        char line[160];
        text += "[Prize" + std::to_string(i) + "]\r\n";
        // The name is appended directly, so its length uses up none of the fixed buffer.
        text += std::string("Name=") + prize.name + "\r\n";
        // %f prints six decimals, so 52.0 becomes 52.000000. The "Jellybeans" row needs 62
        // characters; snprintf cuts at 159 instead of overrunning, so amounts with very many
        // digits would lose the keys at the end.
        std::snprintf(line, sizeof(line), "MinAmount=%f\r\nMaxAmount=%f\r\nCurve=%i\r\nGameType=%i\r\n",
                      prize.minAmount, prize.maxAmount, prize.curve, prize.gameType);
        text += line;
        // For "Back rub" this loop gives MinMinutes=1 and the next one MaxMinutes=30, with zeros
        // for the other units.
        for (int32_t k = 0; k < 4; ++k)
            text += std::string("Min") + TIME_KEYS[k] + "=" + std::to_string(prize.minTime[k]) + "\r\n";
        for (int32_t k = 0; k < 4; ++k)
            text += std::string("Max") + TIME_KEYS[k] + "=" + std::to_string(prize.maxTime[k]) + "\r\n";
    }
    return text;
}

struct Responses
{
    const char* section;
    const char* messages[3];
};

// The guests' advice by personality; the section names are the game's own ("Agressive").
const Responses RESPONSES[] = {
    {"Agressive",
     {"Go for it! The big money is still out there.", "No deal! You didn't come here to play it safe.",
      "Keep going, the Banker is scared of you."}},
    {"Neutral",
     {"It's a fair offer, but there's still a chance.", "Think about what's left on the board.",
      "Either way, it's your call."}},
    {"Passive",
     {"Take the money and run!", "That's a good offer. I'd deal.", "Don't risk it all now."}},
    {"Canine", {"Woof!", "Woof woof!", "Grrr... woof?"}},
};
const Responses CUSTOM_RESPONSES[] = {
    {"Agressive",
     {"Go for it! The best prize is still out there.", "No deal! Play for the top prize.",
      "Keep going, there's better on the board."}},
    {"Neutral",
     {"It's a fair trade, but think it over.", "Look at which prizes are left.", "Either way, it's a nice prize."}},
    {"Passive",
     {"Take that prize!", "That's a good one. I'd deal.", "Don't risk ending up with the worst one."}},
    {"Canine", {"Woof!", "Arf arf!", "Woof... woof!"}},
};

// The parameter is a reference to an array of exactly four, so a table with a category more or
// less does not compile until this size changes too.
std::string ResponsesFile(const Responses (&responses)[4])
{
    std::string text;
    // Num=3 is fixed text and has to change together with the size of messages and the bound of
    // the message loop. "Neutral" gives [NeutralInfo] in this pass and [Neutral] in the next.
    for (const Responses& category : responses)
        text += std::string("[") + category.section + "Info]\r\nNum=3\r\n";
    for (const Responses& category : responses)
    {
        text += std::string("[") + category.section + "]\r\n";
        for (int32_t i = 0; i < 3; ++i)
            text += "Message" + std::to_string(i + 1) + "=" + category.messages[i] + "\r\n";
    }
    return text;
}

} // namespace

// Tries every file even after one has failed, and returns true only if all were written. That is
// why the later calls stand to the left of "&& ok": with ok first, one failure would skip the
// files after it.
bool WriteSampleFiles(CSampleFolders& folders)
{
    bool ok = folders.WriteFile("data/Rez.ini", std::string("[VideoResolution]\r\nWidth=800\r\nHeight=600\r\n"));
    for (const PrizeSet& set : PRIZE_SETS)
    {
        std::string text = std::string("[SetName]\r\nSetName=") + set.name + "\r\n[Prizes]\r\n";
        // Keys count from 1, unlike the sections of PrizeFile: index 0 becomes prize1 and index 25
        // prize26.
        for (int32_t i = 0; i < 26; ++i)
            text += "prize" + std::to_string(i + 1) + "=" + set.prizes[i] + "\r\n";
        ok = folders.WriteFile(std::string("data/sets/") + set.file, text) && ok;
    }
    // std::size takes the count from the table, so a new row reaches the file without another
    // edit.
    ok = folders.WriteFile("data/AmountSets.ini", PrizeFile(QUANTITY_PRIZES, std::size(QUANTITY_PRIZES))) && ok;
    ok = folders.WriteFile("data/DurationSets.ini", PrizeFile(DURATION_PRIZES, std::size(DURATION_PRIZES))) && ok;
    ok = folders.WriteFile("data/ui/popup/dealboard_helpers/responses.ini", ResponsesFile(RESPONSES)) && ok;
    ok = folders.WriteFile("data/ui/popup/dealboard_helpers/responsesCustom.ini", ResponsesFile(CUSTOM_RESPONSES)) &&
         ok;
    return ok;
}
