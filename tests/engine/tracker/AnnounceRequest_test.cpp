/*
 * Checks the exact text of announce addresses, since both the order and the encoding of the
 * parameters are fixed. SampleRequest fills a request with known values, each case changes a few
 * of them, and the whole address that BuildAnnounceUrl returns is compared with a constant front
 * part plus the tail of that case.
 */
#include "engine/tracker/AnnounceRequest.h"

#include <gtest/gtest.h>

namespace Quillmar::Engine {
namespace {

AnnounceRequest SampleRequest() {
    AnnounceRequest request;
    // Gives 0xf0 to 0xff and then 0xf0 to 0xf3 again, as i % 16 wraps at 16. kHash spells out the
    // same 20 bytes.
    for (int i = 0; i < 20; ++i) request.infoHash[i] = static_cast<char>(0xf0 + i % 16);
    // Exactly 20 bytes, the size of a peer id: 8 for the prefix and 12 letters. A longer text
    // would be copied past the end of the array.
    const std::string peerId = "-XQ300\xab-abcdefghijkl";
    std::copy(peerId.begin(), peerId.end(), request.peerId.begin());
    request.port = 6881;
    request.uploaded = 10;
    // More than a signed 32-bit number can hold, so a narrowed counter would show in the address.
    request.downloaded = 3000000000;
    request.left = 4;
    request.corrupt = 5;
    request.redundant = 6;
    request.numWant = 200;
    request.key = 0xbeef12;
    return request;
}

const std::string kHash = "%F0%F1%F2%F3%F4%F5%F6%F7%F8%F9%FA%FB%FC%FD%FE%FF%F0%F1%F2%F3";
const std::string kFigures =
    "&port=6881&uploaded=10&downloaded=3000000000&left=4&corrupt=5&redundant=6&compact=1&numwant=200&key=beef12"
    "&no_peer_id=1";

TEST(AnnounceUrl, ParametersInOrderWithTheDirectFigureAfterNoPeerId) {
    struct Case {
        const char* name;
        void (*change)(AnnounceRequest&);
        std::string tail;  // after "&no_peer_id=1"
    };
    const Case cases[] = {
        {"direct payload", [](AnnounceRequest& r) { r.direct = 1048576; }, "&direct=1048576&supportcrypto=1"},
        {"nothing from direct seeds", [](AnnounceRequest&) {}, "&direct=0&supportcrypto=1"},
        {"statistics off",
         [](AnnounceRequest& r) {
             r.direct = 1048576;
             // With statistics off the direct figure is sent as 0 although it is set, while the
             // parameters in kFigures keep their values.
             r.sendStatistics = false;
         },
         "&direct=0&supportcrypto=1"},
        {"started, no encryption",
         [](AnnounceRequest& r) {
             r.event = AnnounceEvent::Started;
             r.supportCrypto = false;
         },
         "&direct=0&event=started"},
        {"tracker id and completed",
         [](AnnounceRequest& r) {
             // The "&" has to be encoded as %26, or the tracker would read "x" as a parameter of
             // its own.
             r.trackerId = "id 1&x";
             r.event = AnnounceEvent::Completed;
         },
         "&direct=0&supportcrypto=1&trackerid=id%201%26x&event=completed"},
        {"stopped", [](AnnounceRequest& r) { r.event = AnnounceEvent::Stopped; },
         "&direct=0&supportcrypto=1&event=stopped"},
    };
    for (const Case& c : cases) {
        AnnounceRequest request = SampleRequest();
        c.change(request);
        EXPECT_EQ(
            "http://127.0.0.1:6969/announce?info_hash=" + kHash + "&peer_id=-XQ300%AB-abcdefghijkl" + kFigures + c.tail,
            BuildAnnounceUrl("http://127.0.0.1:6969/announce", request))
            << c.name;
    }
}

TEST(AnnounceUrl, AnAddressWithAQueryGetsTheParametersAfterAnAmpersand) {
    const std::string url = BuildAnnounceUrl("http://127.0.0.1/a.php?passkey=x", SampleRequest());
    // A position of 0 means that the address starts with this text: the existing query stays in
    // front and no second "?" is added.
    EXPECT_EQ(0u, url.find("http://127.0.0.1/a.php?passkey=x&info_hash=" + kHash + "&peer_id="));
}

}  // namespace
}  // namespace Quillmar::Engine
