/*
 * Connects the world's table of sound functions to the sound manager, so that the world can call
 * it through plain function pointers. RegisterMediaSeams fills the table; the small functions
 * above it forward each call to the manager passed in. Create makes a manager that Destroy must
 * later delete.
 */
#include "media/MediaSeams.h"

#include "app/WorldSeams.h"
#include "core/Log.h"
#include "image/Image.h"
#include "media/SoundManDX8.h"
#include "media/SoundTriggers.h"
#include "media/VideoCapture.h"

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
    // Passes the address of the local parameter, which is valid just for this call.
    sound->Tick(&camera, bHasCamera, worldTime);
}

void SetSoundAppActive(CSoundManDX8* sound, bool active)
{
    sound->SetAppActive(active);
}

// The picture is read as an image; its device-independent bitmap is the frame.
int32_t BeginSoundVideoCapture(CSoundManDX8* sound, const char* path, int32_t framesPerSecond,
                               const char* pictureFile)
{
    CImage picture = LoadImageFile(pictureFile);
    // The image is a local that lives until the return, so it is still there while
    // BeginVideoCapture uses the handle.
    platform::HBITMAP bitmap = picture.IsEmpty() ? nullptr : picture.GetImpl()->GetBitmapHandle();
    if (!bitmap)
    {
        DebugPrintf("BeginVideoCapture: no frame in %s\n", pictureFile ? pictureFile : "");
        return 0;
    }
    return sound->BeginVideoCapture(path, framesPerSecond, bitmap);
}

void EndSoundVideoCapture(CSoundManDX8* sound)
{
    sound->EndVideoCapture();
}

// The failure text belongs to the capture class, not to one manager, so the argument is unused.
const char* SoundVideoCaptureFailure(CSoundManDX8*)
{
    return CVideoCapture::GetFailure().c_str();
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
    seams.sound.BeginVideoCapture = BeginSoundVideoCapture;
    seams.sound.EndVideoCapture = EndSoundVideoCapture;
    seams.sound.VideoCaptureFailure = SoundVideoCaptureFailure;
    RegisterTriggeredSounds();
}
