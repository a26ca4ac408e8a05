// Change notifications of a cursor's view (a table object's rows in view order, a query result),
// shared by any number of listeners and independent of the cursor's single-slot events.
//
// Every change is announced twice: with Phase::Before just before the view changes (RowCount and
// ValueAt still show the old view) and with Phase::After right after it. Positions are 0-based
// view positions as they are in the Before phase: an inserted row's new position, a removed
// row's old one. Listeners must not throw (an exception would leave the view half-changed, so it
// ends the program) and must not destroy the cursor; they may read it, and subscribe or
// unsubscribe listeners, their own included. A listener subscribed during a notification hears
// from the next notification on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tikora::engine {

struct ViewChange {
  enum class Kind {
    Reset,        // the whole view may differ: opened, closed, order or filter read again
    RowInserted,  // one row entered the view at `row`
    RowRemoved,   // the row at `row` left the view (deleted, or no longer passing the filter)
    RowChanged,   // the row at `row` holds other values (a posted edit)
  };
  enum class Phase { Before, After };
  Kind kind;
  Phase phase;
  std::int64_t row = -1;  // -1 for Reset
};

using ViewListener = std::function<void(const ViewChange&)>;

class ViewNotifier;

// A listener's registration; move-only, and unsubscribes when destroyed or reset. Outliving the
// cursor is harmless: there is nothing left to unsubscribe from then.
class ViewSubscription {
 public:
  ViewSubscription() = default;
  ViewSubscription(ViewSubscription&& other) noexcept = default;
  ViewSubscription& operator=(ViewSubscription&& other) noexcept;
  ViewSubscription(const ViewSubscription&) = delete;
  ViewSubscription& operator=(const ViewSubscription&) = delete;
  ~ViewSubscription() { Unsubscribe(); }

  void Unsubscribe();
  bool Subscribed() const;

 private:
  friend class ViewNotifier;
  struct Slot {
    ViewListener listener;
    bool subscribed = true;
  };
  struct Registry {
    std::vector<std::shared_ptr<Slot>> entries;
  };
  ViewSubscription(std::weak_ptr<Registry> registry, std::weak_ptr<Slot> slot)
      : registry_(std::move(registry)), slot_(std::move(slot)) {}

  std::weak_ptr<Registry> registry_;
  std::weak_ptr<Slot> slot_;
};

// The listeners of one cursor.
class ViewNotifier {
 public:
  [[nodiscard]] ViewSubscription Subscribe(ViewListener listener);
  void Notify(const ViewChange& change) const noexcept;

 private:
  std::shared_ptr<ViewSubscription::Registry> registry_ =
      std::make_shared<ViewSubscription::Registry>();
};

// Announces one change for its lifetime: Before when constructed, After when destroyed (also
// when the change fails half-way, so that listeners always see the pair).
class ViewChangeNotice {
 public:
  ViewChangeNotice(const ViewNotifier& notifier, ViewChange::Kind kind, std::int64_t row = -1)
      : notifier_(notifier), kind_(kind), row_(row) {
    notifier_.Notify({kind_, ViewChange::Phase::Before, row_});
  }
  ~ViewChangeNotice() { notifier_.Notify({kind_, ViewChange::Phase::After, row_}); }
  ViewChangeNotice(const ViewChangeNotice&) = delete;
  ViewChangeNotice& operator=(const ViewChangeNotice&) = delete;

 private:
  const ViewNotifier& notifier_;
  ViewChange::Kind kind_;
  std::int64_t row_;
};

}  // namespace tikora::engine
