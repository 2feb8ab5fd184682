/* The floor the worker is measured against: the least a line program on pipes can do.
 * It reads lines with the worker's bound (at most 65,535 bytes before the line feed;
 * a longer line ends the process, as it ends the worker) and answers each with one
 * fixed response line in one write. What it costs is the process and the pipes. */
#include <string.h>
#include <unistd.h>

#define MAX_BUFFER 65536 /* one line and its line feed */

static const char response[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"pong\"}\n";

static int write_all(const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0) return -1;
        bytes += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(void) {
    static char buffer[MAX_BUFFER];
    size_t start = 0, end = 0;
    for (;;) {
        char* feed = memchr(buffer + start, '\n', end - start);
        if (feed != NULL) {
            start = (size_t)(feed - buffer) + 1;
            if (write_all(response, sizeof response - 1) != 0) return 0;
            continue;
        }
        if (start > 0) {
            memmove(buffer, buffer + start, end - start);
            end -= start;
            start = 0;
        }
        if (end == MAX_BUFFER) return 0; /* a line over the bound */
        ssize_t n = read(STDIN_FILENO, buffer + end, MAX_BUFFER - end);
        if (n <= 0) {
            /* A last line without its line feed is answered too. */
            if (end > start) write_all(response, sizeof response - 1);
            return 0;
        }
        end += (size_t)n;
    }
}
