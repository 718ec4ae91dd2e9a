#include "shell/tasks.hpp"

#include "shell/gobject.hpp"

namespace shell {

Tasks::Tasks(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    timer_thread_ = std::thread([this] { time(); });
}

Tasks::~Tasks() { stop(); }

void Tasks::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        queue_.clear();
        timers_.clear();
    }
    ready_.notify_all();
    timer_.notify_all();
    for (auto& t : workers_) t.join();
    timer_thread_.join();
}

void Tasks::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void Tasks::after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        timers_.emplace(Clock::now() + delay, std::move(task));
    }
    timer_.notify_one();
}

void Tasks::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void Tasks::time() {
    std::unique_lock lock(mu_);
    for (;;) {
        if (stopping_) return;
        if (timers_.empty()) {
            timer_.wait(lock);
            continue;
        }
        auto first = timers_.begin();
        if (first->first > Clock::now()) {
            // A copy: the wait reads the time again after waking, and by then
            // stop() or a firing may have freed the timer it came from.
            const Clock::time_point when = first->first;
            timer_.wait_until(lock, when);
            continue;
        }
        queue_.push_back(std::move(first->second));
        timers_.erase(first);
        ready_.notify_one();
    }
}

namespace {
gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void on_main(std::function<void()> fn) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once,
                               new std::function<void()>(std::move(fn)), free_fn);
}

void later(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(fn)), free_fn);
}

}  // namespace shell
