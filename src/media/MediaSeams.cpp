#include "media/MediaSeams.h"

#include "app/WorldSeams.h"
#include "media/SoundManDX8.h"
#include "media/SoundTriggers.h"

namespace
{

CSoundManDX8* CreateSound(void* window, CSettings* settings)
{
    return new CSoundManDX8(window, settings);
}

void LoadSoundBank(CSoundManDX8* sound, const char* name, bool bPreload)
{
    sound->LoadBank(name, bPreload);
}

void DestroySound(CSoundManDX8* sound)
{
    delete sound;
}

void TickSound(CSoundManDX8* sound, const CCamera* camera, bool bHasCamera, double worldTime)
{
    sound->Tick(&camera, bHasCamera, worldTime);
}

void SetSoundAppActive(CSoundManDX8* sound, bool active)
{
    sound->SetAppActive(active);
}

} // namespace

void RegisterMediaSeams()
{
    CWorldSeams& seams = GetWorldSeams();
    seams.sound.Create = CreateSound;
    seams.sound.LoadBank = LoadSoundBank;
    seams.sound.Destroy = DestroySound;
    seams.sound.Tick = TickSound;
    seams.sound.SetAppActive = SetSoundAppActive;
    RegisterTriggeredSounds();
}
