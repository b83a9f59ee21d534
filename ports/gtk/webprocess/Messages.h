#pragma once

// The messages between the UI process (BridgeViewController) and the web
// process module (Extension.cpp), declared once for both: each name with the
// GVariant type of its parameters and of its reply.

namespace calvento::webprocess {

// Page -> view: the file behind a container URL, for fetch().
//   (token, url) -> (status, size, MIME type), and for 200 the file's
//   read-only descriptor in the reply's descriptor list.
inline constexpr char kOpenFile[] = "calvento.open-file";
inline constexpr char kOpenFileParameters[] = "(ss)";
inline constexpr char kOpenFileReply[] = "(uts)";

// View -> page: collect the page's heap. Reply: whether it ran.
inline constexpr char kCollect[] = "calvento.collect";
inline constexpr char kCollectReply[] = "b";

// View -> page: read a file in chunks for the call `call id` of the current
// document, from the one descriptor in the message's descriptor list.
//   (call id, chunk size, offset, bytes allowed, whole) -> (accepted)
// Accepted, each chunk goes to the page as that call's kept-alive answer
// { data: Base64 }, at most three read ahead of the page; kChunksEnded then
// says how the read ended. Whole, the bytes allowed go as the call's one
// final answer { data } instead. Refused, nothing was read.
inline constexpr char kReadChunks[] = "calvento.read-chunks";
inline constexpr char kReadChunksParameters[] = "(sxxxb)";
inline constexpr char kReadChunksReply[] = "(b)";

// Page -> view: how an accepted chunked read ended, once every chunk before
// it reached the page. (call id, ending, errno)
inline constexpr char kChunksEnded[] = "calvento.chunks-ended";
inline constexpr char kChunksEndedParameters[] = "(sui)";
enum ChunksEnding : unsigned {
    kChunksAllRead = 0, // to the end of the file or of the bytes allowed
    kChunksReadFailed = 1, // errno says why
    kChunksDocumentGone = 2, // the page's document went away first
};

} // namespace calvento::webprocess
