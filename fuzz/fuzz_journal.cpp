// The update journal reader and the check of what a journal names, as the next start
// meets a journal left on the disk.
#include "FuzzSupport.h"
#include "UpdateJournal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TJournalRun run;
    QString why;
    if (ParseJournal(FuzzBytes(data, size), run, why)) {
        TJournalPlaces places;
        places.VeltaCommonFolder = QStringLiteral("/c/Client/");
        places.VeltaAppFolder = QStringLiteral("/d/Docs/");
        places.SettingsFiles = {QStringLiteral("/h/Settings/CommonSetting.xml"),
                                QStringLiteral("/h/Settings/Connections.xml")};
        places.DesktopFolder = QStringLiteral("/h/Desktop");
        JournalPathsTrusted(run, places, why);
    }
    return 0;
}
