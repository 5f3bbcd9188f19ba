// Stream-helper reads. The first bytes are a program of read operations, run over the
// rest.
#include "Common.Helpers.Classes.h"
#include "FuzzSupport.h"

namespace {
// A versioned object reporting version 1 that writes nothing. Its ReadData consumes a number of
// bytes chosen by the version.
class TReader : public TFlexiblePersistInterfacedObject, public IVersionedStreamPersist
{
public:
    int32_t GetVersion() override { return 1; }
    void WriteData(TStream &) override { }
    void ReadData(TStream &stream, int32_t version) override
    {
        // Only the low byte of the version counts, so between 0 and 255 bytes are read. A version
        // of 0x1234 reads 0x34 = 52 bytes.
        TStreamHelper(stream).ReadBytes(version & 0xFF);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // With fewer than 4 bytes there is no program to run.
    if (size < 4)
        return 0;
    const QByteArray program = FuzzBytes(data, 4);
    TBytesStream stream(FuzzBytes(data + 4, size - 4));
    TStreamHelper h(stream);
    // A single reader object is reused by every case 11 step.
    TFlexibleOwner<TReader> reader(TFlexibleInterfacedObject::Create<TReader>());
    try {
        // The loop ends after FuzzMaxSteps operations or once the helper reports the end of the
        // stream.
        for (int step = 0; step < FuzzMaxSteps && !h.EOS(); ++step) {
            // step % 4 cycles through the four program bytes, and each byte modulo 14 picks one of
            // fourteen operations; for example, byte 25 gives case 11.
            switch (uint8_t(program[step % 4]) % 14) {
            case 0: {
                const TVariant v = h.ReadVariant();
                // A variant that is not a Unicode string is also written back to a scratch stream.
                // A string variant is only read.
                if (v.VarType() != varUString) {
                    TBytesStream copy;
                    TStreamHelper(copy).WriteVariant(v);
                }
                break;
            }
            case 1: {
                TStringList list;
                h.ReadTStrings(list);
                break;
            }
            case 2:
                h.ReadFilerString();
                break;
            case 3:
                h.ReadString();
                break;
            case 4:
                h.ReadString16();
                break;
            case 5:
                h.SkipString();
                break;
            case 6:
                h.ReadListInteger();
                break;
            case 7: {
                TMemoryStream target;
                h.ReadStream(target);
                break;
            }
            case 8: {
                TMemoryStream target;
                // A second helper wraps target, but it loads from the shared input stream, so its
                // bytes are consumed from the same stream that h reads.
                TStreamHelper(target).LoadFromStreamBySize(stream);
                break;
            }
            case 9:
                h.CheckSignature(QStringLiteral("SDB"));
                break;
            case 10: {
                int64_t last = 0;
                h.ReadHeader(last);
                break;
            }
            case 11:
                // The object's ReadData decides how many further bytes this step consumes.
                h.LoadVersionedObject(*reader);
                break;
            case 12:
                h.ReadExtended();
                break;
            case 13:
                h.ReadGUID();
                break;
            }
        }
    } catch (const EAssertionFailed &) {
        // A filer string with an unknown tag is reported as a broken assumption.
    } catch (const Exception &) { }
    return 0;
}
