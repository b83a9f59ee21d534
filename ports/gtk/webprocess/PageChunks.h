#pragma once

// Chunked reads produced in the web process: the UI process resolves and
// checks the path, opens the file and hands the descriptor over
// (Messages.h, kReadChunks); here each chunk is read on a worker thread into
// a buffer of the page's engine, which encodes it as Base64 straight into the
// page's string, and handed to the call's callback through the bridge's own
// receive(), so that its text never crosses between the processes and is
// never copied. At most three chunks are read ahead of the page: the next
// read starts when the page has run a chunk. The read ends, and its descriptor is closed,
// when the page's document goes away.

#include <webkit/webkit-web-process-extension.h>

namespace calvento::webprocess {

// Takes a kReadChunks message for `page`; false for any other message.
bool takeChunkedRead(WebKitWebProcessExtension* extension, WebKitWebPage* page, WebKitUserMessage* message);
// The main frame of `page` has a new document: its reads end. `context` is
// the document's script context when it is the application's own (chunked
// reads are prepared there before its scripts run), else null.
void documentChanged(WebKitWebPage* page, JSCContext* context);

// Collects the page's heap, mostly its young objects (Extension.cpp);
// whether it could.
bool collectHeap(WebKitWebPage* page);

} // namespace calvento::webprocess
