#pragma once
// A private PostgreSQL cluster for the tests of one test program: started on
// first use on a free loopback port from a cached initdb template (so a start
// takes about a second), stopped when the program ends. PostgreSQL refuses to
// run as root, so under root it runs as "nobody".

#include <string>

// A connection URL for a new, empty database, or empty when PostgreSQL's
// programs are not installed (why: *whyNot).
std::string NewPostgresDatabase(std::string* whyNot);
