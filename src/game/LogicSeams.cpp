#include "game/LogicSeams.h"

#include "game/ChallengeLogic.h"
#include "game/HeadToHeadLogic.h"
#include "game/HotSeatLogic.h"
#include "game/KWBWorld.h"
#include "game/TVShowLogic.h"
#include "media/MovieFileCache.h"

namespace
{

CGameActionLayer* StartLogic(int32_t mode, int32_t modelSet)
{
    switch (mode)
    {
    case GAME_MODE_TV_SHOW:
    {
        CTVShowLogic* logic = new CTVShowLogic();
        logic->SetModelSet(modelSet);
        logic->BeginGame();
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
        logic->BeginGame();
        CKWBWorld* world = GetKWBWorld();
        logic->SetPrizeTable(world ? &world->GetCustomPrizes() : nullptr);
        return logic;
    }
    case GAME_MODE_CHALLENGE:
    {
        CChallengeLogic* logic = new CChallengeLogic();
        logic->SetModelSet(modelSet);
        logic->BeginGame();
        return logic;
    }
    case GAME_MODE_HOT_SEAT:
    {
        CHotSeatLogic* logic = new CHotSeatLogic();
        logic->SetModelSet(modelSet);
        logic->SetPopupOffer(true);
        logic->SetCustomPrizes(false);
        logic->BeginGame();
        return logic;
    }
    case GAME_MODE_HEAD_TO_HEAD:
    {
        CHeadToHeadLogic* logic = new CHeadToHeadLogic();
        logic->SetModelSet(modelSet);
        logic->SetupGame();
        return logic;
    }
    default:
        return nullptr;
    }
}

} // namespace

void RegisterLogicSeams()
{
    CKWBWorldSeams& seams = GetKWBWorldSeams();
    seams.logic.StartLogic = StartLogic;
    seams.movies.Create = [](uint32_t budget)
    {
        CMovieFileCache* cache = new CMovieFileCache();
        cache->SetBudget(budget);
        return cache;
    };
    seams.movies.Trim = [](CMovieFileCache* cache) { cache->Trim(); };
    seams.movies.Destroy = [](CMovieFileCache* cache) { delete cache; };
}
