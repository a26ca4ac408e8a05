#include "gui/windows/day_state_panel.h"

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include "admin/table_list.h"
#include "core/language.h"
#include "core/text_case.h"
#include "core/text_helpers.h"

namespace tikora::gui {
namespace {

constexpr int kTargetRole = Qt::UserRole;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QString T(const char* text) {
  return Q(TranslateMessage(text));
}

// Hours with two decimals in the regional form ("8.50 h", "8,50 h").
QString Hours(double hours) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f h", hours);
  return QString::fromUtf8(text);
}

// A moment as the regional time when it lies on the day of `now`, else with its date.
QString When(DateTime moment, DateTime now) {
  return Q(DatePart(moment) == DatePart(now) ? FormatLocaleTime(moment)
                                             : FormatLocaleDateTime(moment));
}

// How long ago `moment` was, in the largest whole unit that fits.
QString Age(DateTime moment, DateTime now) {
  const std::int64_t minutes = (ToMilliseconds(now) - ToMilliseconds(moment)) / 60'000;
  if (minutes < 1) return T("just now");
  if (minutes < 60) return QString::number(minutes) + " " + T("minutes ago");
  if (minutes < 48 * 60) return QString::number(minutes / 60) + " " + T("hours ago");
  return QString::number(minutes / (24 * 60)) + " " + T("days ago");
}

// The table list entry of a table's name; -1 when the list does not show it.
int EntryOfTable(const std::string& table) {
  for (std::size_t i = 0; i < admin::kTableList.size(); ++i)
    if (*admin::kTableList[i].table && EqualsAsciiNoCase(admin::kTableList[i].table, table))
      return static_cast<int>(i);
  return -1;
}

DataManagerStart TimeRecord(std::int64_t id = 0) {
  return {kEntryHistory, id};
}

}  // namespace

DayStatePanel::DayStatePanel(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("DayState");
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setTabKeyNavigation(true);  // Tab walks the lines too
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::StrongFocus);
  header()->setStretchLastSection(true);
  refresh_timer_.setSingleShot(true);
  refresh_timer_.setInterval(kCoalesceMs);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { RunPendingRefresh(); });
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { Activate(item); });
}

void DayStatePanel::SetSource(Source source) {
  source_ = std::move(source);
  if (source_) {
    ScheduleRefresh();
  } else {
    refresh_timer_.stop();
    clear();
    targets_.clear();
  }
}

void DayStatePanel::ScheduleRefresh() {
  if (source_) refresh_timer_.start();  // a pending refresh starts its wait again
}

void DayStatePanel::ScheduleRefreshIfOlderThan(qint64 age_ms) {
  if (!since_refresh_.isValid() || since_refresh_.elapsed() > age_ms) ScheduleRefresh();
}

void DayStatePanel::RunPendingRefresh() {
  // A modal window works on the tables now; the figures follow when it closes (the main window
  // asks then), so that its every change does not read them again.
  if (QApplication::activeModalWidget() != nullptr || activating_) return;
  Refresh();
}

void DayStatePanel::Refresh() {
  if (!source_) return;
  ++refreshes_;
  since_refresh_.start();
  try {
    ShowState(source_());
  } catch (const std::exception& error) {
    // A table that cannot be read now (locked, damaged, closed) must not stop the window; the
    // next refresh tries again.
    clear();
    targets_.clear();
    QTreeWidgetItem* section = AddSection(T("Where things stand"), TimeRecord());
    AddLine(section, T("The figures could not be read:") + " " + Q(error.what()), TimeRecord());
  }
}

QTreeWidgetItem* DayStatePanel::AddSection(const QString& title, const DayStateTarget& target) {
  auto* section = new QTreeWidgetItem(this, {title});
  QFont bold = font();
  bold.setBold(true);
  section->setFont(0, bold);
  section->setData(0, kTargetRole, static_cast<int>(targets_.size()));
  targets_.push_back(target);
  section->setExpanded(true);
  return section;
}

void DayStatePanel::AddLine(QTreeWidgetItem* section, const QString& text,
                            const DayStateTarget& target) {
  auto* line = new QTreeWidgetItem(section, {"    " + text});
  line->setToolTip(0, text);  // a line wider than the window is cut with "…"
  line->setData(0, kTargetRole, static_cast<int>(targets_.size()));
  targets_.push_back(target);
}

void DayStatePanel::ShowState(const admin::DayState& state) {
  const QString current = currentItem() ? currentItem()->text(0) : QString();
  clear();
  targets_.clear();
  const DateTime now = state.now;

  QTreeWidgetItem* in = AddSection(T("Punched in now"), TimeRecord());
  for (const admin::PunchedIn& p : state.punched_in)
    AddLine(in,
            Q(p.user) + "  –  " + Q(p.account) + "  –  " + T("since") + " " + When(p.since, now),
            TimeRecord(p.id));
  if (state.punched_in.empty()) AddLine(in, T("Nobody is punched in."), TimeRecord());

  ReportsStart week_reports{state.week_start, DateTime(state.week_start.days + 6), {}};
  QString week_title = T("This week, from") + " " + Q(FormatShortDate(state.week_start));
  if (state.working_day_hours > 0)
    week_title += "  (" + T("working day") + " " + Hours(state.working_day_hours) + ")";
  QTreeWidgetItem* week = AddSection(week_title, week_reports);
  for (const admin::WeekHours& w : state.week) {
    QString text = Q(w.user) + "  –  " + Hours(w.hours);
    if (state.working_day_hours > 0) {
      char days[32];
      std::snprintf(days, sizeof days, "%.1f", w.hours / state.working_day_hours);
      text += "  (" + QString::fromUtf8(days) + " " + T("working days") + ")";
    }
    AddLine(week, text, week_reports);
  }
  if (state.week.empty()) AddLine(week, T("No finished hours this week."), week_reports);

  QTreeWidgetItem* open_bills = AddSection(T("Not invoiced yet"), ReportsStart{});
  for (const admin::UninvoicedHours& u : state.uninvoiced)
    AddLine(open_bills,
            Q(u.client) + "  –  " + Hours(u.hours) + "  " + T("in") + " " +
                QString::number(u.records) + " " + T("records"),
            ReportsStart{{}, {}, u.client});
  if (state.uninvoiced.empty())
    AddLine(open_bills, T("Nothing waits for an invoice."), ReportsStart{});

  // The data manager holds the Backup and Restore commands.
  QTreeWidgetItem* backup = AddSection(T("Last backup"), DataManagerStart{});
  if (state.last_backup)
    AddLine(backup,
            Q(state.last_backup->name) + "  –  " + When(state.last_backup->written, now) + "  (" +
                Age(state.last_backup->written, now) + ")",
            DataManagerStart{});
  else
    AddLine(backup, T("No backup yet."), DataManagerStart{});

  QTreeWidgetItem* look = AddSection(T("Needs a look"), TimeRecord());
  for (const admin::DayWarning& w : state.warnings) {
    switch (w.kind) {
      case admin::DayWarning::Kind::DamagedTable:
        AddLine(look, Q(w.message), DataManagerStart{EntryOfTable(w.table), 0});
        break;
      case admin::DayWarning::Kind::OpenTooLong:
        AddLine(look,
                Q(w.user) + "  –  " + T("running since") + " " + When(w.start, now) + "  (" +
                    Hours(w.hours) + ")",
                TimeRecord(w.id));
        break;
      case admin::DayWarning::Kind::Negative:
        AddLine(look,
                Q(w.user) + "  –  " + T("entry of") + " " + When(w.start, now) + "  " +
                    T("ends before it starts") + "  (" + Hours(w.hours) + ")",
                TimeRecord(w.id));
        break;
    }
  }
  if (state.warnings.empty()) AddLine(look, T("Nothing needs a look."), TimeRecord());

  // The line that had the focus keeps it when it is still there.
  const QList<QTreeWidgetItem*> same = findItems(current, Qt::MatchExactly | Qt::MatchRecursive);
  setCurrentItem(same.isEmpty() ? topLevelItem(0) : same.first());
}

void DayStatePanel::Activate(QTreeWidgetItem* item) {
  if (item == nullptr || !activate_) return;
  const int number = item->data(0, kTargetRole).toInt();
  if (number < 0 || number >= static_cast<int>(targets_.size())) return;
  // A copy: the handler runs a modal window, after which a refresh replaces the targets.
  const DayStateTarget target = targets_[static_cast<std::size_t>(number)];
  // The lines stay while the handler runs: the click or key that activated one is still being
  // handled by the view when the handler returns.
  activating_ = true;
  try {
    activate_(target);
  } catch (...) {
    activating_ = false;
    throw;
  }
  activating_ = false;
  ScheduleRefresh();  // what the opened window changed
}

void DayStatePanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Activate(currentItem());
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace tikora::gui
