// CCaseSelect, first form: the in-game layer with the 26 cases. It holds the picks that the logic
// reads (own case, the case clicked in a round, the two final picks) and what it shows of the cases;
// the case meshes and model movies come with the layer's full build.
#pragma once

#include "app/GameObject.h"
#include "screens/ScreenMovie.h"

#include <cstdint>

class CCaseSelect : public CGameActionLayer
{
public:
    CCaseSelect();

    // Ends the your-case animation and ticks the movie element.
    void Tick(float seconds) override;
    // Being added to the world loads the case movies and shows the cases of the current logic.
    void Activate(bool bActive) override;

    // Hides the opened cases, updates the cases-left counter and the your-case label from the logic.
    void RefreshCases();
    // Gives every case its model's idle movie for the logic's model set.
    void LoadCaseMovies();
    void SetCasesLeftHidden(bool hidden) { m_casesLeftHidden = hidden; }
    void PlayYourCaseIdleOut();
    bool IsYourCaseAnimDone() const { return !m_yourCaseAnimPlaying; }
    void SetMoviesPaused(bool paused);

    int32_t m_ownCasePick = -1;    // the case the player chose as his own, -1 while none
    int32_t m_pickedCase = -1;     // the case clicked during a round, -1 while none
    int32_t m_firstFinalPick = -1; // the two cases chosen after a deal (or the players' cases)
    int32_t m_secondFinalPick = -1;
    CScreenElement* m_yourCaseElement = &m_yourCaseNode; // the logic hides it and forgets it
    CScreenMovie m_movie;

    // What the layer shows.
    bool m_caseShown[26];
    int32_t m_casesLeft = 26;
    int32_t m_yourCaseLabel = -1;
    bool m_casesLeftHidden = false;
    int32_t m_loadedModelSet = 0;
    bool m_moviesPaused = false;

private:
    CScreenElement m_yourCaseNode;
    bool m_yourCaseAnimPlaying = false;
};
