#include "shell/tasks.hpp"

#include "shell/gobject.hpp"

namespace shell {

Tasks::Tasks(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([q = q_] { work(q); });
    threads_.emplace_back([q = q_] { time(q); });
}

Tasks::~Tasks() { stop(); }

void Tasks::stop() {
    {
        std::lock_guard lock(q_->mu);
        if (q_->stopping) return;
        q_->stopping = true;
        q_->work.clear();
        q_->timers.clear();
    }
    q_->ready.notify_all();
    q_->timer.notify_all();
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // it returns once the task that stopped us ends
        else
            t.join();
    }
}

bool Tasks::stopping() const {
    std::lock_guard lock(q_->mu);
    return q_->stopping;
}

void Tasks::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(q_->mu);
        if (q_->stopping) return;
        q_->work.push_back(std::move(task));
    }
    q_->ready.notify_one();
}

void Tasks::after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(q_->mu);
        if (q_->stopping) return;
        q_->timers.emplace(Clock::now() + delay, std::move(task));
    }
    q_->timer.notify_one();
}

void Tasks::work(const std::shared_ptr<Queue>& q) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(q->mu);
            q->ready.wait(lock, [&] { return q->stopping || !q->work.empty(); });
            if (q->stopping) return;
            task = std::move(q->work.front());
            q->work.pop_front();
        }
        task();
    }
}

void Tasks::time(const std::shared_ptr<Queue>& q) {
    std::unique_lock lock(q->mu);
    for (;;) {
        if (q->stopping) return;
        if (q->timers.empty()) {
            q->timer.wait(lock);
            continue;
        }
        auto first = q->timers.begin();
        if (first->first > Clock::now()) {
            // A copy: the wait reads the time again after waking, and by then
            // stop() or a firing may have freed the timer it came from.
            const Clock::time_point when = first->first;
            q->timer.wait_until(lock, when);
            continue;
        }
        q->work.push_back(std::move(first->second));
        q->timers.erase(first);
        q->ready.notify_one();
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
