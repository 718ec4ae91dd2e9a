// The app's windows by label. A label names one window at most: the
// application and the pages reach a window by its label alone, so a second
// window under a taken label would be one nobody could tell apart. The
// registry owns each window's record until the window goes.
//
// Free of GTK, so that it is tested without a display; the record type is
// the window module's, and needs only a member `view` for label_of. Not
// locked: the window module touches it on the main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

template <typename Record>
class WindowRegistry {
public:
    // Takes the record under label and returns it; nothing when the label is
    // taken already, and the record is dropped.
    Record* add(std::string label, std::unique_ptr<Record> record) {
        auto [at, added] = records_.try_emplace(std::move(label), std::move(record));
        return added ? at->second.get() : nullptr;
    }

    // The record under label; nothing when there is none.
    Record* find(std::string_view label) const {
        auto it = records_.find(label);
        return it == records_.end() ? nullptr : it->second.get();
    }

    // Drops the record under label; false when there was none.
    bool remove(std::string_view label) {
        auto it = records_.find(label);
        if (it == records_.end()) return false;
        records_.erase(it);
        return true;
    }

    bool empty() const { return records_.empty(); }

    // Every label, in order.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const auto& [label, record] : records_) out.push_back(label);
        return out;
    }

    // The label of the window that shows view; empty when no window does (a
    // view the app did not make, or one whose window has gone).
    template <typename View>
    std::string label_of(const View* view) const {
        for (const auto& [label, record] : records_)
            if (record->view == view) return label;
        return {};
    }

    // Calls fn with each label and record, in label order.
    void each(const std::function<void(const std::string&, Record&)>& fn) const {
        for (const auto& [label, record] : records_) fn(label, *record);
    }

private:
    std::map<std::string, std::unique_ptr<Record>, std::less<>> records_;
};

}  // namespace shell
