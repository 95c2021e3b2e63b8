#include "page_backend.h"

#include "json_writer.h"
#include "picture_message.h"

#include "platform/messages.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace corvane::host {
namespace {

std::string Colour(platform::COLORREF c) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "#";
  for (unsigned v : {platform::GetRValue(c), platform::GetGValue(c), platform::GetBValue(c)}) {
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

class JsonPaintContext : public platform::PaintContext {
 public:
  explicit JsonPaintContext(JsonWriter& w) : w_(w) {}
  void FillRect(const platform::RECT& r, platform::COLORREF colour) override {
    w_.BeginObject().Key("fill").BeginArray().Integer(r.left).Integer(r.top).Integer(r.right);
    w_.Integer(r.bottom).EndArray().Key("color").String(Colour(colour)).EndObject();
  }
  void TextOut(int x, int y, std::string_view text, platform::COLORREF colour,
               bool transparent) override {
    w_.BeginObject().Key("text").String(text).Key("x").Integer(x).Key("y").Integer(y);
    w_.Key("color").String(Colour(colour)).Key("transparent").Bool(transparent).EndObject();
  }

 private:
  JsonWriter& w_;
};

JsonWriter Begin(std::string_view op, std::uint32_t control) {
  JsonWriter w;
  w.BeginObject().Key("op").String(op).Key("ctl").Integer(control);
  return w;
}

void WriteItems(JsonWriter& w, const std::vector<platform::MenuItem>& items,
                std::set<std::uint32_t>& enabled) {
  w.BeginArray();
  for (const auto& item : items) {
    w.BeginObject();
    if (item.separator) {
      w.Key("separator").Bool(true).EndObject();
      continue;
    }
    w.Key("id").Integer(item.id).Key("label").String(item.label);
    w.Key("enabled").Bool(item.enabled).Key("checked").Bool(item.checked);
    if (!item.submenu.empty()) {
      w.Key("items");
      WriteItems(w, item.submenu, enabled);
    } else if (item.enabled) {
      enabled.insert(item.id);
    }
    w.EndObject();
  }
  w.EndArray();
}

std::int64_t SteadyNowNs() {
  // The clock of PackedPicture::arrivalNs.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PageBackend::PageBackend(std::uint32_t control, std::shared_ptr<PageOutbox> outbox,
                         platform::SIZE size)
    : control_(control), outbox_(std::move(outbox)), size_(size) {
  for (auto& buffer : buffers_) buffer = std::make_shared<std::string>();
}

void PageBackend::Attached(platform::HWND window) { window_ = window; }

void PageBackend::Detached(platform::HWND window) {
  if (window_ == window) window_ = nullptr;
}

void PageBackend::Invalidate(bool) {
  // Many invalidations before the next paint make one paint, as a window's update region does.
  if (paintPosted_ || !window_) return;
  paintPosted_ = platform::PostMessage(window_, platform::WM_PAINT, 0, 0) != 0;
}

void PageBackend::Paint(
    const std::function<void(platform::PaintContext&, const platform::RECT&)>& draw) {
  paintPosted_ = false;
  JsonWriter w = Begin("paint", control_);
  w.Key("width").Integer(size_.cx).Key("height").Integer(size_.cy).Key("ops").BeginArray();
  JsonPaintContext context(w);
  draw(context, platform::RECT{0, 0, size_.cx, size_.cy});
  outbox_->SendText(w.EndArray().EndObject().Take());
}

void PageBackend::SetCapture() {
  outbox_->SendText(Begin("capture", control_).Key("on").Bool(true).EndObject().Take());
}

void PageBackend::ReleaseCapture() {
  outbox_->SendText(Begin("capture", control_).Key("on").Bool(false).EndObject().Take());
}

void PageBackend::TrackPopupMenu(platform::HWND, const std::vector<platform::MenuItem>& items,
                                 platform::POINT at) {
  menuCommands_.clear();
  JsonWriter w = Begin("menu", control_);
  w.Key("x").Integer(at.x).Key("y").Integer(at.y).Key("items");
  WriteItems(w, items, menuCommands_);
  outbox_->SendText(w.EndObject().Take());
}

bool PageBackend::TakeMenuCommand(std::uint32_t id) {
  if (menuCommands_.count(id) == 0) return false;
  menuCommands_.clear();
  return true;
}

void PageBackend::ShowDialog(platform::HWND, const platform::DialogDescription& dialog) {
  JsonWriter w = Begin("dialog", control_);
  w.Key("kind").String(dialog.kind).Key("caption").String(dialog.caption).Key("lines").BeginArray();
  for (const auto& line : dialog.lines) w.String(line);
  w.EndArray().Key("ok").String(dialog.okLabel);
  w.Key("width").Integer(dialog.width).Key("height").Integer(dialog.height);
  outbox_->SendText(w.EndObject().Take());
}

bool PageBackend::PresentPicture(const platform::PackedPicture& p) {
  if (!PictureMessageBuilder::Valid(p)) return false;
  std::lock_guard lock(pictureMutex_);
  // Nothing in flight or waiting: the picture goes out at once from its own bytes when the
  // socket takes it, without a copy into a message first.
  if (!inFlight_ && !waiting_ &&
      PictureMessageBuilder::Pieces(p, control_, nextSeq_, header_, pieces_)) {
    const std::uint32_t seq = nextSeq_;
    const auto whole = [this, &p] {
      // The socket took a part: the rest is written from a copy of the whole message (in a new
      // buffer only if the socket still holds both, as it may for a moment after a write).
      auto* target = FillTarget();
      auto buffer = target ? *target : std::make_shared<std::string>();
      messages_.Fill(p, control_, nextSeq_, *buffer);
      return std::shared_ptr<const std::string>(std::move(buffer));
    };
    if (outbox_->SendBinaryNow(pieces_, whole)) {
      ++nextSeq_;
      ++presented_;
      inFlight_ = true;
      inFlightSeq_ = seq;
      inFlightArrivalNs_ = p.arrivalNs;
      Sent();
      return true;
    }
  }
  std::shared_ptr<std::string>* target = FillTarget();
  if (!target) return false;  // both still held by the socket: drop this one
  const std::uint32_t seq = nextSeq_++;
  messages_.Fill(p, control_, seq, **target);
  const bool replaced = waiting_ != nullptr;
  ++presented_;
  if (replaced) ++replaced_;
  waiting_ = *target;
  waitingSeq_ = seq;
  waitingArrivalNs_ = p.arrivalNs;
  if (!inFlight_) SendPictureLocked();
  return !replaced;
}

// The buffer to fill: the waiting picture's (it is replaced), else one the socket does not hold;
// null when the socket holds both.
std::shared_ptr<std::string>* PageBackend::FillTarget() {
  std::shared_ptr<std::string>* target = nullptr;
  for (auto& buffer : buffers_) {
    if (buffer.use_count() == 1 || buffer == waiting_) target = &buffer;
    if (buffer == waiting_) break;
  }
  return target;
}

void PageBackend::SendPictureLocked() {
  if (!waiting_) return;
  inFlightSeq_ = waitingSeq_;
  inFlightArrivalNs_ = waitingArrivalNs_;
  auto message = std::exchange(waiting_, nullptr);
  // At once when the socket is free, else queued; a picture the channel could not take (no
  // socket yet) is not waited for.
  const std::string_view piece(*message);
  inFlight_ = outbox_->SendBinaryNow(std::span(&piece, 1), [&] { return message; }) ||
              outbox_->SendBinary(std::move(message));
  if (inFlight_) Sent();
}

void PageBackend::Sent() {
  ++sent_;
  if (startedNs_ != 0 && firstSentNs_ == 0) firstSentNs_ = SteadyNowNs();
}

void PageBackend::PictureAcknowledged(std::uint32_t seq) {
  std::lock_guard lock(pictureMutex_);
  if (!inFlight_ || seq != inFlightSeq_) return;
  inFlight_ = false;
  const std::int64_t now = SteadyNowNs();
  ++acknowledged_;
  if (inFlightArrivalNs_ > 0 && now >= inFlightArrivalNs_) {
    const auto ms = static_cast<std::size_t>((now - inFlightArrivalNs_) / 1000000);
    ++latency_[ms < kLatencyBuckets ? ms : kLatencyBuckets - 1];
  }
  if (startedNs_ != 0 && firstDrawnNs_ == 0) firstDrawnNs_ = now;
  SendPictureLocked();
}

void PageBackend::PicturesStarting() {
  std::lock_guard lock(pictureMutex_);
  startedNs_ = SteadyNowNs();
  firstSentNs_ = firstDrawnNs_ = 0;
}

void PageBackend::WritePictureStats(JsonWriter& w) {
  std::lock_guard lock(pictureMutex_);
  const auto sinceStart = [&](std::int64_t at) -> JsonWriter& {
    return at == 0 ? w.Null() : w.Number(double(at - startedNs_) / 1e6);
  };
  w.BeginObject();
  w.Key("presented").Integer(std::int64_t(presented_)).Key("sent").Integer(std::int64_t(sent_));
  w.Key("replaced").Integer(std::int64_t(replaced_));
  w.Key("acknowledged").Integer(std::int64_t(acknowledged_));
  w.Key("firstSentMs");
  sinceStart(firstSentNs_);
  w.Key("firstDrawnMs");
  sinceStart(firstDrawnNs_);
  w.Key("latencyMs").BeginArray();
  for (std::size_t ms = 0; ms < kLatencyBuckets; ++ms) {
    if (latency_[ms] != 0) w.BeginArray().Integer(std::int64_t(ms)).Integer(latency_[ms]).EndArray();
  }
  w.EndArray().EndObject();
}

void PageBackend::ReleasePictures() {
  {
    std::lock_guard lock(pictureMutex_);
    waiting_.reset();
  }
  outbox_->SendText(Begin("release", control_).EndObject().Take());
}

}  // namespace corvane::host
