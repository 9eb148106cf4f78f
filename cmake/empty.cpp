// Anchors libraries whose folder has no source yet.
