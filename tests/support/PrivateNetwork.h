#pragma once
// Tests that listen on fixed loopback ports move the test process into a
// network namespace of its own, with only loopback up, so that runs beside
// each other never meet on a port and nothing leaves the machine.

namespace Quillmar::Testing {

// Unshares the network namespace and brings "lo" up. Needs root; false (and
// the process stays where it was) otherwise.
bool EnterPrivateNetwork();

}  // namespace Quillmar::Testing
