// Descriptors 0, 1 and 2 are the server's standard streams, whatever it was
// started with.  A service manager, `2>&-` or a careless wrapper may start it
// with one closed; the next descriptor opened (the link, the trace, a
// network's file) would then take that number, and the server's messages
// would go down the link or into the network's files.
#pragma once

// Puts /dev/null on each of the three that is closed.  Called first, before
// anything else is opened.  If even that cannot be done the server exits
// with status 1.
void std_descriptors_hold();
