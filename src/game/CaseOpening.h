// The arithmetic of the show: the random numbers of the rules, the draw of the value a case reveals,
// the rounds and the Banker's offers. Values are bound to no case: a case reveals a value drawn among
// those still in play at the moment it opens. Every draw uses the engine's 15-bit generator.
#pragma once

#include "game/Prize.h"

#include <cstdint>
#include <vector>

constexpr int32_t CASE_COUNT = 26;
constexpr int32_t ROUND_TABLE_SIZE = 11;
// Cases opened in each round: round 0 is the player's own choice; after round 9 two cases are left.
extern const int32_t CASES_PER_ROUND[ROUND_TABLE_SIZE];

// Case states.
constexpr int32_t CASE_OPENED = 0;
constexpr int32_t CASE_CLOSED = 1;
constexpr int32_t CASE_OWN = 2;

// r = rand() x (1/32767 as a single-precision number): 0 to 1.
float RandomUnit();
// 1 + trunc(r x (n - 0.01)): 1 to n with even chances.
int32_t RandomOneTo(int32_t n);
// Truncates towards zero, clamped to the 32-bit range (NaN gives 0).
int32_t TruncToInt32(double value);

int32_t CountInPlay(const std::vector<CPrizeEntry>& values);
// Index of the n-th value in play (0-based, ascending); 0 when fewer than n + 1 are in play.
int32_t GetInPlayIndexOf(const std::vector<CPrizeEntry>& values, int32_t n);
// Sum of the values in play divided by their number (by 1 when none is in play).
double GetMeanInPlay(const std::vector<CPrizeEntry>& values);

// Draws the value that case caseNumber reveals, clears its in-play flag and returns its index; one
// generator call. With the EnableCheats switch, case c reveals index c - 1 while that is in play.
// -1 (and no draw) when no value is in play.
int32_t DrawCaseValue(std::vector<CPrizeEntry>& values, int32_t caseNumber);

// Rounds an offer of 21 or more down to its step; from 900000 on the offer is kept, or capped at
// 900000 with bCapTop (head to head).
int32_t RoundOfferDown(int32_t offer, bool bCapTop);
// The computer Banker's offer of the round: two generator calls, a random spread that narrows with
// the rounds and a share of the mean that grows to 1 in round 10.
CPrizeEntry ComputeBankerOffer(const std::vector<CPrizeEntry>& values, int32_t round);
// The head-to-head offer: the mean less 1/26 for every value in play; no random part.
CPrizeEntry ComputeHeadToHeadOffer(const std::vector<CPrizeEntry>& values);
