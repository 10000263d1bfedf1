/*
 * Stores callbacks in the world's seams: one makes the logic layer for a game mode, one starts
 * such a layer, and three make, trim and delete the movie file cache. BeginLogic picks the start
 * call by the layer's class, and the mode only decides whether a prize table follows.
 */
#include "game/LogicSeams.h"

#include "game/ChallengeLogic.h"
#include "game/HeadToHeadLogic.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieFileCache.h"

namespace
{

CGameActionLayer* CreateLogic(int32_t mode, int32_t modelSet)
{
    switch (mode)
    {
    case GAME_MODE_TV_SHOW:
    {
        CTVShowLogic* logic = new CTVShowLogic();
        logic->SetModelSet(modelSet);
        return logic;
    }
    case GAME_MODE_CUSTOM_PRIZES:
    case GAME_MODE_QUANTITY_PRIZE:
    case GAME_MODE_DURATION_PRIZE:
    {
        CTVShowLogic* logic = new CTVShowLogic();
        logic->SetModelSet(modelSet);
        logic->SetPopupOffer(true);
        logic->SetCustomPrizes(true);
        return logic;
    }
    case GAME_MODE_CHALLENGE:
    {
        CChallengeLogic* logic = new CChallengeLogic();
        logic->SetModelSet(modelSet);
        return logic;
    }
    case GAME_MODE_HOT_SEAT:
    {
        CHotSeatLogic* logic = new CHotSeatLogic();
        logic->SetModelSet(modelSet);
        logic->SetPopupOffer(true);
        logic->SetCustomPrizes(false);
        return logic;
    }
    case GAME_MODE_HEAD_TO_HEAD:
    {
        CHeadToHeadLogic* logic = new CHeadToHeadLogic();
        logic->SetModelSet(modelSet);
        return logic;
    }
    // An unlisted mode gives null, which BeginLogic accepts: a dynamic_cast of null is null, so it
    // returns without a call.
    default:
        return nullptr;
    }
}

void BeginLogic(CGameActionLayer* layer, int32_t mode)
{
    if (auto* headToHead = dynamic_cast<CHeadToHeadLogic*>(layer))
    {
        headToHead->SetupGame();
        return;
    }
    auto* logic = dynamic_cast<CTVShowLogic*>(layer);
    if (!logic)
        return;
    logic->BeginGame();
    // The range test expects GAME_MODE_QUANTITY_PRIZE to lie between these two bounds. Without a
    // world the layer is handed a null table.
    if (mode >= GAME_MODE_CUSTOM_PRIZES && mode <= GAME_MODE_DURATION_PRIZE)
    {
        CKWBWorld* world = GetKWBWorld();
        logic->SetPrizeTable(world ? &world->GetCustomPrizes() : nullptr);
    }
}

} // namespace

void RegisterLogicSeams()
{
    CKWBWorldSeams& seams = GetKWBWorldSeams();
    seams.logic.CreateLogic = CreateLogic;
    seams.logic.BeginLogic = BeginLogic;
    seams.movies.Create = [](uint32_t budget)
    {
        CMovieFileCache* cache = new CMovieFileCache();
        // The budget is set before SetMovieFileCache publishes the cache, so nobody reaches it
        // through there without one.
        cache->SetBudget(budget);
        SetMovieFileCache(cache);
        return cache;
    };
    seams.movies.Trim = [](CMovieFileCache* cache) { cache->Trim(); };
    seams.movies.Destroy = [](CMovieFileCache* cache) { delete cache; };
}
