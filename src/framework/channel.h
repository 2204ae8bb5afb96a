#pragma once
// A page-made channel: the program sends messages to the page that created it. Sending is
// safe from any thread and does nothing once the page is gone. A channel whose page holds a
// link for it sends over that link from the calling thread, in order; otherwise each message
// goes as text through the main thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "channel_link.h"
#include "json.h"

namespace fw {

class Channel {
  public:
    using Sender = std::function<void(std::string text)>;
    Channel() = default;
    Channel(long long id, std::shared_ptr<Sender> sender, std::shared_ptr<LinkHold> link = nullptr)
        : id_(id), sender_(std::move(sender)), link_(std::move(link)) {}

    long long id() const { return id_; }
    // `text` is a JSON value's text, delivered parsed to the page's onmessage.
    void send(std::string text) const {
        if (link_)
            link_->link->send_text(text);
        else if (sender_)
            (*sender_)(std::move(text));
    }
    // Bytes: an array buffer over the link, else the JSON list of the byte values.
    void send_bytes(const unsigned char* data, std::size_t n) const {
        if (link_)
            link_->link->send_bytes(data, n);
        else if (sender_)
            (*sender_)(byte_list_text(data, n));
    }
    bool linked() const { return link_ != nullptr; }
    explicit operator bool() const { return sender_ != nullptr; }

  private:
    long long id_ = 0;
    std::shared_ptr<Sender> sender_;
    std::shared_ptr<LinkHold> link_;
};

}  // namespace fw
