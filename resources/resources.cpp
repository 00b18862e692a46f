// Anchors the resource object library; the .qrc files carry the content.
