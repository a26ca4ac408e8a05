// The baseline of the CGI benchmark: a program that prints a fixed page and does nothing else.
// Built twice: as is, and with TIKORA_TRIVIAL_WITH_LIBPQ linked to the PostgreSQL client library
// (which it asks for its version, so that the link keeps it), the floor of a CGI process that
// talks to a server.
#include <cstdio>

#ifdef TIKORA_TRIVIAL_WITH_LIBPQ
#include <libpq-fe.h>
#endif

int main() {
#ifdef TIKORA_TRIVIAL_WITH_LIBPQ
  if (PQlibVersion() <= 0) return 1;
#endif
  std::fputs(
      "Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<!DOCTYPE html><html><head><title>Time clock</title></head><body><p>Fixed page</p>"
      "</body></html>\n",
      stdout);
  return 0;
}
