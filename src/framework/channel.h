#pragma once
// A page-made channel: the program sends text messages (JSON) to the page that created it.
// Sending is safe from any thread and does nothing once the page is gone.
#include <functional>
#include <memory>
#include <string>

namespace fw {

class Channel {
  public:
    using Sender = std::function<void(std::string text)>;
    Channel() = default;
    Channel(long long id, std::shared_ptr<Sender> sender) : id_(id), sender_(std::move(sender)) {}

    long long id() const { return id_; }
    // `text` is a JSON value's text, delivered parsed to the page's onmessage.
    void send(std::string text) const {
        if (sender_) (*sender_)(std::move(text));
    }
    explicit operator bool() const { return sender_ != nullptr; }

  private:
    long long id_ = 0;
    std::shared_ptr<Sender> sender_;
};

}  // namespace fw
