#pragma once
// A view's layers in Photoshop documents: the document's layers read into
// the view attached to the I/O component, and the view's layers written.

// Hands the Photoshop filter the view's side of its layers; the view's
// start-up installs it with the I/O component.
void IEInstallPsdLayerHooks();
