/*
 * Defines the texts declared in the header as Russian literals built once at static
 * initialization; NoPackageText keeps its %1 for the caller to fill.
 */
#include "UpdateTexts.h"

const QString ClientRunningText =
    QStringLiteral("Для установки обновления , необходимо завершить работу клиента Ворно Велты.");
const QString NoClientText =
    QStringLiteral("Не удалось обнаружить установленную версию ВОРНО Велты версии 6.0");
const QString NoPackageText =
    QStringLiteral("Пакет обновления не найден: в папке \"%1\" нет ни папки \"QuorixData\", ни "
                   "файла \"settings.ini\".");
const QString RestoringLine = QStringLiteral("Произвожу процесс восстановления данных.");
