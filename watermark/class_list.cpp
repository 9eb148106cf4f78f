#include "watermark/class_list.h"

#include "platform/keep_alive.h"
#include "platform/sysutils.h"

void CopyPublishedProperties(const TPersistent& source, TPersistent& target) {
  const auto* from = dynamic_cast<const IPublishedProperties*>(&source);
  const auto* to = dynamic_cast<const IPublishedProperties*>(&target);
  if (!from) return;
  if (!to) throw EConvertError(Format(rtl_msg::AssignError, source.ClassName(), target.ClassName()));
  // A setter's handlers may replace or free the target (a resampler its
  // bitmap drops): it stays alive until the copy ends.
  const TKeepAlive::TScope scope;
  const auto targetProps = to->PublishedProperties();
  for (const auto& p : from->PublishedProperties()) {
    const TPublishedProperty* match = nullptr;
    for (const auto& q : targetProps)
      if (q.Name == p.Name) {
        match = &q;
        break;
      }
    if (!match) throw EConvertError("Unknown property: " + p.Name);
    if (p.Object) {
      TPersistent* src = p.Object();
      TPersistent* dst = match->Object ? match->Object() : nullptr;
      if (src && dst) dst->Assign(src);
    } else if (match->Set) {
      match->Set(p.Get());
    }
  }
}
