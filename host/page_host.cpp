/*
 * Takes parsed page messages on network threads, puts them back into the page's sending order and
 * hands them to the apartment's UI thread, where the controls live. Handle refuses a message,
 * holds it, acknowledges it directly or submits it, all under the page's orderMutex. It collects
 * replies in an Answers list that is delivered only after the lock is released. A message whose
 * "after" is ahead of the page's highest arrived number waits in page->held until Arrived or
 * Release lets it go, and page->pending counts each admitted message until it has run or been
 * dropped. ClosePage marks the page closed, fails its held messages and closes its controls on the
 * UI thread.
 */
#include "page_host.h"

#include "access_policy.h"
#include "json_writer.h"

#include <algorithm>
#include <future>

namespace corvane::host {
namespace {

// Any PageValue alternative other than bool, double or string, including monostate, is written as
// JSON null.
void WriteValue(JsonWriter& w, const PageValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) w.Bool(*b);
  else if (const auto* d = std::get_if<double>(&value)) w.Number(*d);
  else if (const auto* s = std::get_if<std::string>(&value)) w.String(*s);
  else w.Null();
}

std::string OkReply(std::uint64_t id, const PageValue& value) {
  JsonWriter w;
  w.BeginObject().Key("op").String("reply").Key("id").Integer(static_cast<std::int64_t>(id));
  w.Key("ok").Bool(true).Key("value");
  WriteValue(w, value);
  return w.EndObject().Take();
}

}  // namespace

PageHost::PageHost(Apartment& apartment, ControlFactory& factory)
    : apartment_(apartment), factory_(factory) {}

PageHost::~PageHost() { CloseAll(); }

// Same envelope as OkReply, with "ok":false and the error text in place of a value.
std::string PageHost::ErrorReply(std::uint64_t id, std::string_view error) {
  JsonWriter w;
  w.BeginObject().Key("op").String("reply").Key("id").Integer(static_cast<std::int64_t>(id));
  return w.Key("ok").Bool(false).Key("error").String(error).EndObject().Take();
}

std::shared_ptr<Page> PageHost::OpenPage() {
  platform::MutexLock lock(mutex_);
  // The bound check and the insert happen under the same lock, so concurrent opens cannot exceed
  // kMaxPages.
  if (pages_.size() >= kMaxPages) return nullptr;
  // The page id is the first 16 characters of a fresh token from the access policy.
  std::string id = AccessPolicy::NewToken().substr(0, 16);
  auto page = std::make_shared<Page>(id);
  pages_.emplace(std::move(id), page);
  return page;
}

std::shared_ptr<Page> PageHost::FindPage(const std::string& id) const {
  platform::MutexLock lock(mutex_);
  const auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second;
}

std::size_t PageHost::PageCount() const {
  platform::MutexLock lock(mutex_);
  return pages_.size();
}

std::uint64_t PageHost::Handle(const std::shared_ptr<Page>& page, PageMessage message,
                               Reply reply) {
  Answers answers;
  std::uint64_t ticket = 0;
  {
    platform::MutexLock lock(page->orderMutex);
    const std::uint64_t order = message.order;
    if (page->closed) {
      answers.emplace_back(std::move(reply), ErrorReply(message.id, "page closed"));
    } else if (page->pending.fetch_add(1) >= kMaxPendingPerPage) {
      page->pending.fetch_sub(1);
      answers.emplace_back(std::move(reply), ErrorReply(message.id, "too many calls in progress"));
    } else if (message.after > page->arrived) {
      // A held message keeps its pending slot. Its ticket lets Release find it when the caller's
      // bound runs out.
      ticket = page->nextTicket++;
      page->held.push_back(HeldMessage{ticket, std::move(message), std::move(reply)});
    } else if (message.op == PageOp::Ack && AcknowledgeHere(*page, message)) {
      page->pending.fetch_sub(1);
      if (message.id != 0 || message.answerAlways)
        answers.emplace_back(std::move(reply), OkReply(message.id, std::monostate{}));
    } else {
      Submit(page, std::move(message), std::move(reply), answers);
    }
    // Refused or not, the message has come: whatever waited for it goes on, after it.
    if (order > page->arrived) Arrived(page, order, answers);
  }
  // Replies run after the lock is released, so a reply callback that sends or re-enters Handle
  // does not do so under orderMutex.
  for (auto& [to, text] : answers) to(std::move(text));
  return ticket;
}

// A picture's acknowledgement changes nothing the UI thread owns: it goes to the control's
// target at once (one picture in flight per control: the next one leaves without waiting for
// the UI thread). False when the control has no target (the UI thread takes it then).
bool PageHost::AcknowledgeHere(Page& page, const PageMessage& message) {
  std::shared_ptr<PictureAcks> target;
  {
    platform::MutexLock lock(page.ackMutex);
    const auto it = page.ackTargets.find(message.control);
    if (it == page.ackTargets.end()) return false;
    target = it->second;
  }
  // A negative units or rgba value is skipped, as is a seq of 0, so one ack may carry any mix of
  // the three.
  if (message.units >= 0) target->UnitsAccepted(unsigned(message.units));
  if (message.rgba >= 0) target->PicturesAsRgba(message.rgba == 1);
  if (message.seq != 0) target->PictureAcknowledged(message.seq);
  return true;
}

void PageHost::Release(const std::shared_ptr<Page>& page, std::uint64_t ticket) {
  Answers answers;
  {
    platform::MutexLock lock(page->orderMutex);
    const auto it = std::find_if(page->held.begin(), page->held.end(),
                                 [ticket](const HeldMessage& h) { return h.ticket == ticket; });
    // A ticket no longer held, because it was already submitted or failed by ClosePage, does
    // nothing.
    if (it == page->held.end()) return;
    // Messages held before it go first, as the page sent them first.
    Arrived(page, it->message.after, answers);
  }
  for (auto& [to, text] : answers) to(std::move(text));
}

void PageHost::Arrived(const std::shared_ptr<Page>& page, std::uint64_t order, Answers& answers) {
  // max keeps arrived from going back when a lower number comes late.
  page->arrived = std::max(page->arrived, order);
  if (page->held.empty()) return;
  // Rebuilding into a new deque keeps the messages still waiting in their original order.
  std::deque<HeldMessage> still;
  for (HeldMessage& h : page->held) {
    if (h.message.after <= page->arrived) {
      Submit(page, std::move(h.message), std::move(h.reply), answers);
    } else {
      still.push_back(std::move(h));
    }
  }
  page->held.swap(still);
}

void PageHost::Submit(const std::shared_ptr<Page>& page, PageMessage message, Reply reply,
                      Answers& answers) {
  const std::uint64_t id = message.id;
  // The lambda holds the page's shared_ptr, keeping the Page alive until the UI thread has run it;
  // pending drops only after Run has replied.
  const bool posted = apartment_.Post([this, page, message = std::move(message), reply] {
    Run(*page, message, reply);
    page->pending.fetch_sub(1);
  });
  // When the apartment refuses the post, the message is answered at once and its pending slot
  // freed.
  if (!posted) {
    page->pending.fetch_sub(1);
    answers.emplace_back(std::move(reply), ErrorReply(id, "host stopping"));
  }
}

void PageHost::Run(Page& page, const PageMessage& m, const Reply& reply) {
  // Checked again here because ClosePage may have run between the post and this call.
  if (page.closed) return reply(ErrorReply(m.id, "page closed"));
  if (m.op == PageOp::Create) return RunCreate(page, m, reply);
  if (m.op == PageOp::Open) return reply(ErrorReply(m.id, "page already open"));
  const auto it = page.controls.find(m.control);
  if (it == page.controls.end()) return reply(ErrorReply(m.id, "unknown control"));
  HostedControl& control = *it->second;
  switch (m.op) {
    case PageOp::Call: {
      CallOutcome outcome = control.Call(m.method, m.args);
      return reply(outcome.ok ? OkReply(m.id, outcome.value) : ErrorReply(m.id, outcome.error));
    }
    case PageOp::Input: control.Input(m.input); break;
    case PageOp::Command: control.Command(m.command); break;
    case PageOp::Resize: control.Resize(m.width, m.height); break;
    case PageOp::Verb:
      if (!control.Verb(m.verb)) return reply(ErrorReply(m.id, "unknown verb"));
      break;
    // Reached only for acks whose control had no ack target when Handle saw them.
    case PageOp::Ack: control.PictureAcknowledged(m.seq); break;
    case PageOp::Stats: {
      JsonWriter w;
      w.BeginObject().Key("op").String("reply").Key("id").Integer(static_cast<std::int64_t>(m.id));
      w.Key("ok").Bool(true).Key("value");
      control.WritePictureStats(w);
      return reply(w.EndObject().Take());
    }
    case PageOp::Destroy: {
      {
        // The ack target goes first, so network threads stop reaching the control. The control is
        // then moved out of the map before Close, so page.controls no longer holds it while it
        // closes.
        platform::MutexLock lock(page.ackMutex);
        page.ackTargets.erase(m.control);
      }
      auto owned = std::move(it->second);
      page.controls.erase(it);
      owned->Close();
      break;
    }
    default: break;
  }
  // Ops without a reply of their own answer with a null value only when they carry a nonzero id or
  // answerAlways.
  if (m.id != 0 || m.answerAlways) reply(OkReply(m.id, std::monostate{}));
}

void PageHost::RunCreate(Page& page, const PageMessage& m, const Reply& reply) {
  if (page.controls.size() >= kMaxControlsPerPage) {
    return reply(ErrorReply(m.id, "too many controls on this page"));
  }
  if (ControlCount() >= kMaxControls) {
    return reply(ErrorReply(m.id, "too many controls on this host (at most " +
                                      std::to_string(kMaxControls) + ")"));
  }
  // The number is taken before the factory runs, so a failed create still uses it up and leaves a
  // gap.
  const std::uint32_t control = page.nextControl++;
  std::string error;
  auto created = factory_.Create(m.className, m.width, m.height, control, page.channel(), &error);
  if (!created) return reply(ErrorReply(m.id, error.empty() ? "control not created" : error));
  JsonWriter w;
  w.BeginObject().Key("op").String("reply").Key("id").Integer(static_cast<std::int64_t>(m.id));
  // The reply lists the new ctl and its methods with their parameters. It is sent only after the
  // control is in page.controls, so a message about it that follows will find it.
  w.Key("ok").Bool(true).Key("value").Null().Key("ctl").Integer(control).Key("methods").BeginArray();
  for (const PageMethod& method : created->Methods()) {
    w.BeginObject().Key("name").String(method.name).Key("dispid").Integer(method.dispid);
    w.Key("params").BeginArray();
    for (const auto& p : method.params) w.String(p);
    w.EndArray().Key("result").String(method.result).EndObject();
  }
  w.EndArray().EndObject();
  // The ack target is registered before the control is stored, letting acks bypass the UI thread
  // from the first picture on.
  if (auto acks = created->PictureAckTarget()) {
    platform::MutexLock lock(page.ackMutex);
    page.ackTargets[control] = std::move(acks);
  }
  page.controls.emplace(control, std::move(created));
  reply(w.Take());
}

std::size_t PageHost::ControlCount() const {
  platform::MutexLock lock(mutex_);
  std::size_t count = 0;
  // Only pages still in pages_ count. ClosePage erases a page before its controls close on the UI
  // thread, so those controls no longer count.
  for (const auto& [id, page] : pages_) count += page->controls.size();
  return count;
}

void PageHost::CloseControls(Page& page) {
  {
    platform::MutexLock lock(page.ackMutex);
    page.ackTargets.clear();
  }
  // Moving the map out leaves page.controls empty while each Close runs; clear leaves the
  // moved-from map certainly empty.
  auto controls = std::move(page.controls);
  page.controls.clear();
  for (auto& [id, control] : controls) control->Close();
}

void PageHost::ClosePage(const std::shared_ptr<Page>& page) {
  // exchange lets only the first call proceed; later calls, including those from CloseAll, return
  // at once.
  if (page->closed.exchange(true)) return;
  page->channel()->Detach();
  std::deque<HeldMessage> held;
  {
    platform::MutexLock lock(page->orderMutex);
    held.swap(page->held);
  }
  for (HeldMessage& h : held) {
    // Each held message had taken a pending slot; it is freed and the caller answered.
    page->pending.fetch_sub(1);
    h.reply(ErrorReply(h.message.id, "page closed"));
  }
  {
    platform::MutexLock lock(mutex_);
    pages_.erase(page->id());
  }
  // Controls close on the UI thread, where they live; the lambda's copy keeps the page alive until
  // then.
  apartment_.Post([page] { CloseControls(*page); });
}

void PageHost::CloseAll() {
  std::vector<std::shared_ptr<Page>> all;
  {
    platform::MutexLock lock(mutex_);
    for (auto& [id, page] : pages_) all.push_back(page);
  }
  for (auto& page : all) ClosePage(page);
  std::promise<void> done;
  auto finished = done.get_future();
  // The wait ends when the UI thread runs this task, which is posted after every page's close
  // task. If the post fails, nothing is waited for.
  if (apartment_.Post([&done] { done.set_value(); })) finished.wait();
}

}  // namespace corvane::host
