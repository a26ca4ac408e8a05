#include "engine/view_notifier.h"

#include <algorithm>

namespace tikora::engine {

ViewSubscription& ViewSubscription::operator=(ViewSubscription&& other) noexcept {
  if (this != &other) {
    Unsubscribe();
    registry_ = std::move(other.registry_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void ViewSubscription::Unsubscribe() {
  const std::shared_ptr<Slot> slot = slot_.lock();
  const std::shared_ptr<Registry> registry = registry_.lock();
  slot_.reset();
  registry_.reset();
  if (!slot || !registry) return;
  // A notification in progress holds its own references to the entries: the listener object
  // stays alive while it runs, and the flag keeps it from being called again.
  slot->subscribed = false;
  std::erase(registry->entries, slot);
}

bool ViewSubscription::Subscribed() const {
  const std::shared_ptr<Slot> slot = slot_.lock();
  return slot && slot->subscribed && !registry_.expired();
}

ViewSubscription ViewNotifier::Subscribe(ViewListener listener) {
  auto slot = std::make_shared<ViewSubscription::Slot>();
  slot->listener = std::move(listener);
  registry_->entries.push_back(slot);
  return ViewSubscription(registry_, slot);
}

void ViewNotifier::Notify(const ViewChange& change) const noexcept {
  if (registry_->entries.empty()) return;
  // A copy: listeners may subscribe and unsubscribe while the notification runs.
  const std::vector<std::shared_ptr<ViewSubscription::Slot>> entries = registry_->entries;
  for (const auto& slot : entries)
    if (slot->subscribed) slot->listener(change);
}

}  // namespace tikora::engine
