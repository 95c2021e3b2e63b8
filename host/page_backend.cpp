#include "page_backend.h"

#include "json_writer.h"

#include "platform/messages.h"

#include <bit>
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

// The size a picture is sent at; stride 0: as it is.
struct ScaledSize {
  int width = 0, height = 0, stride = 0;
};

ScaledSize ScaledForPage(const platform::PackedPicture& p) {
  const bool yuy2 = p.layout == platform::PICTURE_YUY2, bgra = p.layout == platform::PICTURE_BGRA32;
  if (!yuy2 && !bgra) return {};
  if (p.drawWidth <= 0 || p.drawHeight <= 0 || p.drawWidth >= p.width || p.drawHeight >= p.height)
    return {};
  if (yuy2 && (p.drawWidth % 2 != 0 || p.width % 2 != 0)) return {};  // whole pairs only
  const int bytesPerPixel = yuy2 ? 2 : 4;
  if (std::size_t(p.stride) < std::size_t(p.width) * bytesPerPixel) return {};
  return {p.drawWidth, p.drawHeight, p.drawWidth * bytesPerPixel};
}

// Nearest source pixel, as the page's shader picks it: x = dx * width / drawWidth. A YUY2 pair
// takes its two lumas from the two source pixels and its chroma from the first one's pair.
void ScaleNearest(const platform::PackedPicture& p, const ScaledSize& to, std::uint8_t* out) {
  const bool yuy2 = p.layout == platform::PICTURE_YUY2;
  for (int dy = 0; dy < to.height; ++dy) {
    const std::uint8_t* row =
        p.data + std::size_t(std::int64_t(dy) * p.height / to.height) * std::size_t(p.stride);
    std::uint8_t* d = out + std::size_t(dy) * std::size_t(to.stride);
    if (yuy2) {
      for (int dx = 0; dx < to.width; dx += 2, d += 4) {
        const int x0 = int(std::int64_t(dx) * p.width / to.width);
        const int x1 = int(std::int64_t(dx + 1) * p.width / to.width);
        const std::uint8_t* pair = row + (x0 >> 1) * 4;
        d[0] = row[(x0 >> 1) * 4 + (x0 & 1) * 2];
        d[1] = pair[1];
        d[2] = row[(x1 >> 1) * 4 + (x1 & 1) * 2];
        d[3] = pair[3];
      }
    } else {
      for (int dx = 0; dx < to.width; ++dx, d += 4) {
        std::memcpy(d, row + std::size_t(std::int64_t(dx) * p.width / to.width) * 4, 4);
      }
    }
  }
}

// The size of a planar picture's chroma planes.
int Half(int side) { return (side + 1) / 2; }

std::size_t PlanarBytes(int width, int height) {
  return std::size_t(width) * std::size_t(height) +
         2 * std::size_t(Half(width)) * std::size_t(Half(height));
}

bool PlanarPictureValid(const platform::PackedPicture& p) {
  return p.data && p.chroma[0] && p.chroma[1] && p.width > 0 && p.height > 0 &&
         p.width <= kMaxPictureSide && p.height <= kMaxPictureSide && p.stride >= p.width &&
         p.chromaStride >= Half(p.width) && PlanarBytes(p.width, p.height) <= kMaxPictureBytes;
}

// Copies rows of `width` samples, or picks `columns` of each row when given.
void CopyPlane(const std::uint8_t* src, int srcStride, const int* rows, int height,
               const int* columns, int width, std::uint8_t* out) {
  for (int y = 0; y < height; ++y, out += width) {
    const std::uint8_t* row = src + std::ptrdiff_t(rows ? rows[y] : y) * srcStride;
    if (!columns) {
      std::memcpy(out, row, std::size_t(width));
      continue;
    }
    // Four picks make one store: about a fifth less time than a store per pick.
    int x = 0;
    for (; std::endian::native == std::endian::little && x + 4 <= width; x += 4) {
      const std::uint32_t four = std::uint32_t(row[columns[x]]) |
                                 std::uint32_t(row[columns[x + 1]]) << 8 |
                                 std::uint32_t(row[columns[x + 2]]) << 16 |
                                 std::uint32_t(row[columns[x + 3]]) << 24;
      std::memcpy(out + x, &four, 4);
    }
    for (; x < width; ++x) out[x] = row[columns[x]];
  }
}

void Put32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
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
  if (p.layout == platform::PICTURE_I420) {
    if (!PlanarPictureValid(p)) return false;
  } else if (!p.data || p.width <= 0 || p.height <= 0 || p.stride <= 0 ||
             p.bytes > kMaxPictureBytes ||
             p.bytes < static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.height)) {
    return false;
  }
  std::lock_guard lock(pictureMutex_);
  // The buffer that neither the socket nor the waiting slot holds is free to be filled.
  std::shared_ptr<std::string>* target = nullptr;
  for (auto& buffer : buffers_) {
    if (buffer.use_count() == 1 || buffer == waiting_) target = &buffer;
    if (buffer == waiting_) break;
  }
  if (!target) return false;  // both still held by the socket: drop this one
  std::string& bytes = **target;
  const std::uint32_t seq = nextSeq_++;
  if (p.layout == platform::PICTURE_I420) {
    FillPlanar(p, seq, bytes);
  } else {
    // A picture larger than its draw size in both directions goes to the page already at the
    // draw size: the page would pick the same nearest pixels, and the socket and the page
    // carry a fraction of the bytes (a 1080-line picture shown at 480 lines: a sixth).
    const ScaledSize scaled = ScaledForPage(p);
    const bool isScaled = scaled.stride != 0;
    const std::size_t payload =
        isScaled ? std::size_t(scaled.stride) * std::size_t(scaled.height) : p.bytes;
    bytes.resize(kPictureHeaderBytes + payload);
    WriteHeader(bytes.data(), seq, p.layout, isScaled ? scaled.width : p.width,
                isScaled ? scaled.height : p.height, isScaled ? scaled.stride : p.stride,
                p.drawWidth, p.drawHeight, payload);
    auto* out = reinterpret_cast<std::uint8_t*>(bytes.data() + kPictureHeaderBytes);
    if (isScaled) ScaleNearest(p, scaled, out);
    else std::memcpy(out, p.data, p.bytes);
  }
  const bool replaced = waiting_ != nullptr;
  ++presented_;
  if (replaced) ++replaced_;
  waiting_ = *target;
  waitingSeq_ = seq;
  waitingArrivalNs_ = p.arrivalNs;
  if (!inFlight_) SendPictureLocked();
  return !replaced;
}

void PageBackend::WriteHeader(char* h, std::uint32_t seq, std::uint32_t layout, int width,
                              int height, int stride, int drawWidth, int drawHeight,
                              std::size_t payload) const {
  std::memcpy(h, "CVP1", 4);
  const std::uint32_t fields[] = {control_,
                                  seq,
                                  layout,
                                  static_cast<std::uint32_t>(width),
                                  static_cast<std::uint32_t>(height),
                                  static_cast<std::uint32_t>(stride),
                                  static_cast<std::uint32_t>(drawWidth),
                                  static_cast<std::uint32_t>(drawHeight),
                                  static_cast<std::uint32_t>(payload)};
  for (std::size_t i = 0; i < std::size(fields); ++i) Put32(h + 4 + 4 * i, fields[i]);
}

// The decoder's planes straight into the message: whole when shown at their size or larger,
// else at the draw size by nearest pixels (luma x = dx * width / drawWidth, likewise y; the
// chroma sample of each 2 x 2 block from the source block of its first pixel), so a 1080-line
// picture shown at 480 lines costs the socket and the page a fifth of its bytes.
void PageBackend::FillPlanar(const platform::PackedPicture& p, std::uint32_t seq,
                             std::string& bytes) {
  const bool scaled = p.drawWidth > 0 && p.drawHeight > 0 && p.drawWidth < p.width &&
                      p.drawHeight < p.height;
  const int w = scaled ? p.drawWidth : p.width, h = scaled ? p.drawHeight : p.height;
  const int cw = Half(w), ch = Half(h);
  const std::size_t payload = PlanarBytes(w, h);
  bytes.resize(kPictureHeaderBytes + payload);
  WriteHeader(bytes.data(), seq, platform::PICTURE_I420, w, h, w, p.drawWidth, p.drawHeight,
              payload);
  auto* out = reinterpret_cast<std::uint8_t*>(bytes.data() + kPictureHeaderBytes);
  const int *rows = nullptr, *columns = nullptr, *chromaRows = nullptr, *chromaColumns = nullptr;
  if (scaled) {
    // The picks depend on the sizes only: worked out again when they change, kept otherwise.
    if (pickFor_ != std::array<int, 4>{p.width, p.height, w, h}) {
      pickFor_ = {p.width, p.height, w, h};
      const auto pick = [](std::vector<int>& to, int count, int from, int shown, int step) {
        to.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
          to[std::size_t(i)] = int(std::int64_t(i) * step * from / shown) / step;
      };
      pick(pickRows_, h, p.height, h, 1);
      pick(pickColumns_, w, p.width, w, 1);
      pick(pickChromaRows_, ch, p.height, h, 2);
      pick(pickChromaColumns_, cw, p.width, w, 2);
    }
    rows = pickRows_.data();
    columns = pickColumns_.data();
    chromaRows = pickChromaRows_.data();
    chromaColumns = pickChromaColumns_.data();
  }
  CopyPlane(p.data, p.stride, rows, h, columns, w, out);
  out += std::size_t(w) * std::size_t(h);
  for (const std::uint8_t* plane : p.chroma) {
    CopyPlane(plane, p.chromaStride, chromaRows, ch, chromaColumns, cw, out);
    out += std::size_t(cw) * std::size_t(ch);
  }
}

void PageBackend::SendPictureLocked() {
  if (!waiting_) return;
  inFlightSeq_ = waitingSeq_;
  inFlightArrivalNs_ = waitingArrivalNs_;
  // A picture the channel could not take (no socket yet) is not waited for.
  inFlight_ = outbox_->SendBinary(std::exchange(waiting_, nullptr));
  if (!inFlight_) return;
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
