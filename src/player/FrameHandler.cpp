// The player window's frame handler: runs on the streaming thread.
#include "TFormPlaySnap.h"

#include "TForm1.h"
#include "media/Bitmap.h"
#include "media/TSampleGrabber.h"

namespace zentara {

// Called by SampleGrabber under its own lock, which also guards the mirror
// pointer against the mirror window's destruction.
void TFormPlaySnap::SampleGrabberBuffer(QObject *, double, const std::uint8_t *pBuffer, std::int32_t bufferLen)
{
    TForm1 *form = mirror();
    if (!form)
        return;
    TBitmap *canvas = form->Image->Canvas(); // a blank white picture on the first frame
    TCanvasLock lock(canvas);                // released also when the copy raises
    SampleGrabber->CopyFrameToBitmap(form->Image->Bitmap(), pBuffer, bufferLen);
}

} // namespace zentara
