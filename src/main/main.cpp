// The entry point of the game: fills the seams through which the engine reaches the subsystems
// that register themselves, then runs the application's whole life.
#include "app/GameApp.h"
#include "app/WorldSeams.h"
#include "platform/win32/Process.h"
#include "platform/win32/Window.h"
#include "screens/MainScreen.h"
#include "startup/StartUp.h"
#include "ui/UIManager.h"
#include "ui/UIMeshCarrier.h"

namespace
{

// The main menu shows when its interface mesh loaded; a pink window with nothing to click is worse
// than a line saying which file is missing.
bool FirstScreenShows(CGameActionLayer* screen)
{
    auto* layer = dynamic_cast<C3DUIActionLayer*>(screen);
    C3DUIManager* ui = layer ? layer->GetUIManager() : nullptr;
    if (ui && ui->GetCarrierCount() > 0 && ui->GetCarrier(0) && ui->GetCarrier(0)->GetRootNode())
        return true;
    ReportDataProblem(MAIN_SCREEN_MESH, "nothing can be shown, so the game ends");
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetCommandLine(argc, argv);

    RegisterEngine();
    RegisterGame();
    GetWorldSeams().app.FirstScreenShows = FirstScreenShows;

    return WinMain(nullptr, nullptr, platform::GetCommandLine().c_str(), platform::SW_SHOWNORMAL);
}
