// Coroutine tasks for the manager's operations: each operation runs its steps on the main
// thread and awaits the back end (or the folder chooser) without blocking that thread.
//
// A Task starts at once and runs until its first suspension. Awaiting it hands its result
// to the awaiting coroutine; destroying a Task whose coroutine is still suspended destroys
// that coroutine (and, through its locals, every task it awaits), so an owner that goes
// away is never resumed into. TaskScope keeps fire-and-forget tasks alive until they end.
// Main thread only.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace kelvarine {

template <typename T = void> class Task;

namespace detail {

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    // Called at the final suspension point when nobody awaits the task; may destroy it.
    std::function<void()> onFinished;

    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& promise = h.promise();
            if (promise.continuation) {
                return promise.continuation;
            }
            if (promise.onFinished) {
                auto finished = std::move(promise.onFinished);
                finished(); // may destroy the frame: touch nothing of it afterwards
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { std::terminate(); }
};

template <typename T> struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    void return_value(T v) { value = std::move(v); }
    T take() { return std::move(*value); }
};

template <> struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() noexcept {}
};

} // namespace detail

template <typename T> class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) noexcept : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool isDone() const noexcept { return !handle_ || handle_.done(); }

    // The result of a finished task (tests and synchronous callers).
    T result() { return handle_.promise().take(); }

    bool await_ready() const noexcept { return isDone(); }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    friend class TaskScope;
    void reset() noexcept {
        if (handle_) {
            std::exchange(handle_, {}).destroy();
        }
    }
    Handle handle_;
};

namespace detail {
template <typename T> Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
} // namespace detail

// Owns started tasks that nobody awaits until each one ends; destroying the scope
// destroys the tasks still suspended. Main thread only.
class TaskScope {
public:
    TaskScope() = default;
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() { clear(); }

    void spawn(Task<void> task) {
        if (task.isDone()) {
            return;
        }
        auto it = tasks_.insert(tasks_.end(), std::move(task));
        it->handle_.promise().onFinished = [this, it] { tasks_.erase(it); };
    }
    void clear() {
        // Destroy one by one: a task's destruction never touches the list itself.
        while (!tasks_.empty()) {
            tasks_.pop_front();
        }
    }
    std::size_t size() const noexcept { return tasks_.size(); }

private:
    std::list<Task<void>> tasks_;
};

// A value that arrives later on the main thread, awaited by one coroutine. The awaiting
// coroutine is resumed from the event loop, never from inside resolve(); an awaiter that is
// destroyed first (its coroutine was destroyed) is not resumed.
template <typename T> class Deferred {
    struct State {
        std::coroutine_handle<> waiter;
        std::optional<T> value;
    };

public:
    Deferred() : state_(std::make_shared<State>()) {}

    bool isResolved() const noexcept { return state_->value.has_value(); }

    void resolve(T value) const {
        if (state_->value) {
            return;
        }
        state_->value = std::move(value);
        if (!state_->waiter) {
            return;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state = state_] {
                if (auto h = std::exchange(state->waiter, {})) {
                    h.resume();
                }
            },
            Qt::QueuedConnection);
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
        Awaiter(Awaiter&& o) noexcept : state(std::move(o.state)) {}
        ~Awaiter() {
            if (state) {
                state->waiter = {};
            }
        }
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        T await_resume() { return std::move(*state->value); }
    };
    Awaiter operator co_await() const { return Awaiter(state_); }

private:
    std::shared_ptr<State> state_;
};

} // namespace kelvarine
