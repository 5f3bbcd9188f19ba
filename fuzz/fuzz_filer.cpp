// Filer reads. The first bytes are a program of read operations, run over the rest.
#include "Common.Filer.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // With fewer than 4 bytes there is no program to run.
    if (size < 4)
        return 0;
    const QByteArray program = FuzzBytes(data, 4);
    TBytesStream stream(FuzzBytes(data + 4, size - 4));
    TVvFiler filer(&stream, false);
    try {
        // The loop ends after FuzzMaxSteps reads or once the stream is exhausted, whichever comes
        // first.
        for (int step = 0; step < FuzzMaxSteps && !filer.IsEndOfStream(); ++step) {
            // step % 4 cycles through the four program bytes. Each byte modulo 12 picks one of
            // twelve reads; for example, byte 14 gives case 2, ReadBoolean.
            switch (uint8_t(program[step % 4]) % 12) {
            case 0:
                filer.ReadString();
                break;
            case 1:
                filer.ReadStringA();
                break;
            case 2:
                filer.ReadBoolean();
                break;
            case 3:
                filer.ReadInt32();
                break;
            case 4:
                filer.ReadInt64();
                break;
            case 5:
                filer.ReadExtended();
                break;
            case 6:
                filer.ReadDbl64();
                break;
            case 7:
                filer.CheckSignature(241);
                break;
            case 8:
                filer.ReadListBegin();
                break;
            case 9:
                // ReadNextItem is called only while ListCount() is positive.
                if (filer.ListCount() > 0)
                    filer.ReadNextItem();
                break;
            case 10:
                // ReadInt16 is skipped when EOL() holds and no list is open (ListCount() is zero).
                if (filer.EOL() && filer.ListCount() == 0)
                    break;
                filer.ReadInt16();
                break;
            case 11:
                filer.Read_Byte();
                break;
            }
        }
    } catch (const Exception &) { }
    return 0;
}
