// Dates in the widgets as the rest of the program writes them: the locale's short date format.
#pragma once

#include <QDate>
#include <QString>

#include "core/datetime.h"

namespace tikora::gui {

// The process locale's short date format ("%d.%m.%Y") as a QDateEdit display format
// ("dd.MM.yyyy"), read afresh at each call.
QString ShortDateDisplayFormat();

QDate ToQDate(DateTime value);
DateTime FromQDate(const QDate& date);  // midnight of that day

}  // namespace tikora::gui
