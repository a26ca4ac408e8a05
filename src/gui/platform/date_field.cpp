#include "gui/platform/date_field.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include "core/datetime.h"
#include "core/language.h"
#include "core/text_helpers.h"
#include "gui/platform/date_format.h"

namespace tikora::gui {

namespace {

// The date of a whole text in the locale's short date format, or an invalid date.
QDate ReadDate(const QString& text) {
  try {
    return ToQDate(ParseShortDate(text.toStdString()));
  } catch (const std::exception&) {
    return {};
  }
}

QString ShortDateText(const QDate& date) {
  return QString::fromStdString(FormatShortDate(FromQDate(date)));
}

// What a refused field says: its text and the form a date takes here.
std::string RefusalText(const QString& text) {
  return "\"" + text.toStdString() + "\" " + TranslateMessage("is not a valid date.") + " " +
         TranslateMessage("Type the date as") + " " + FormatShortDate(EncodeDate(2024, 12, 31)) +
         ".";
}

}  // namespace

DateField::DateField(QWidget* parent) : QWidget(parent) {
  editor_ = new QLineEdit;
  editor_->setObjectName("DateText");
  calendar_ = new QToolButton;
  calendar_->setObjectName("DateCalendar");
  calendar_->setArrowType(Qt::DownArrow);
  calendar_->setFocusPolicy(Qt::NoFocus);
  calendar_->setToolTip(tr("Choose the date in a calendar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(editor_, 1);
  layout->addWidget(calendar_);
  setFocusProxy(editor_);
  setFocusPolicy(Qt::StrongFocus);
  // Room for the longest short date and a little more.
  editor_->setMinimumWidth(editor_->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) +
                           16);
  connect(editor_, &QLineEdit::textChanged, this, [this] { TextEdited(); });
  connect(editor_, &QLineEdit::editingFinished, this, [this] {
    // A date typed in another accepted spelling ("1.1.2021") is shown in the usual one.
    if (const QDate d = date(); d.isValid()) editor_->setText(ShortDateText(d));
  });
  connect(calendar_, &QToolButton::clicked, this, [this] { ShowCalendar(); });
}

DateField::~DateField() {
  editor_->disconnect(this);
}

QDate DateField::date() const {
  return ReadDate(editor_->text());
}

void DateField::setDate(const QDate& date) {
  editor_->setText(date.isValid() ? ShortDateText(date) : QString());
}

bool DateField::CheckDate(Prompter& prompter) {
  if (HasDate()) return true;
  prompter.Show(RefusalText(editor_->text()), "", MessageKind::Error);
  editor_->setFocus();
  editor_->selectAll();
  return false;
}

void DateField::TextEdited() {
  const QDate d = date();
  MarkRefused(!d.isValid());
  if (d.isValid()) emit dateChanged(d);
}

void DateField::MarkRefused(bool refused) {
  // The mark is a property as well, for tests and style sheets.
  if (property("refused").toBool() != refused) {
    setProperty("refused", refused);
    editor_->setStyleSheet(refused ? QStringLiteral("QLineEdit { background: #ffd7d7; }")
                                   : QString());
  }
  editor_->setToolTip(refused ? QString::fromStdString(RefusalText(editor_->text())) : QString());
}

void DateField::ShowCalendar() {
  QMenu popup(this);
  auto* calendar = new QCalendarWidget;
  calendar->setObjectName("DateCalendarPopup");
  if (const QDate d = date(); d.isValid()) calendar->setSelectedDate(d);
  auto* action = new QWidgetAction(&popup);
  action->setDefaultWidget(calendar);
  popup.addAction(action);
  connect(calendar, &QCalendarWidget::clicked, &popup, [this, &popup](const QDate& chosen) {
    setDate(chosen);
    popup.close();
  });
  popup.exec(mapToGlobal(QPoint(0, height())));
}

}  // namespace tikora::gui
