// In-place editing of text and memo objects.
#include "imaging/view/vect/objects.h"

void TDudarEzVect::BeginTextEdit() {
  const TIEVObject* o = ObjectByHandle(TextEditObject);
  if (!o || TextEditObject < 0 || !o->TextEditable || (o->Kind != ievkText && o->Kind != ievkMemo)) {
    TextEditObject = -1;
    return;
  }
  if (OnActivateTextEdit) OnActivateTextEdit(this);
}

void TDudarEzVect::EndTextEdit() {
  if (TextEditObject < 0) return;
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  DoVectorialChanged();
}
