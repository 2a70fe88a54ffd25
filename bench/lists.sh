# Sourced by the benchmark scripts: plain station lists, written to standard
# output. Lines end in CR LF; fields are joined by the list's separator
# "|\xac|". tunelark-mklist enciphers them.

# A list from lines "name|stream|page" on standard input; $1 is its version
# line.
bench_station_list() {
    printf '%s\r\nunread\r\nWERBUNG ENDE\r\nunread\r\n' "$1"
    LC_ALL=C awk -F'|' 'BEGIN { sep = sprintf("%c%c%c", 124, 172, 124) }
        { printf "%s%s%s%s%s\r\n", $1, sep, $2, sep, $3 }'
    printf 'SENDER ENDE\r\n'
}

# A list of $1 stations, its version line being $2.
bench_plain_list() {
    LC_ALL=C awk -v n="$1" 'BEGIN {
        for (i = 0; i < n; i++)
            printf "Station number %d|http://radio%d.example/stream|http://radio%d.example/\n", i, i, i
    }' | bench_station_list "$2"
}

# A list of $1 stations as large lists come: names like "Station number
# 12345 with a name", stream and page addresses on a loopback host (about
# 29 MB enciphered for 100,000 stations); its version line is $2.
bench_large_list() {
    LC_ALL=C awk -v n="$1" 'BEGIN {
        for (i = 0; i < n; i++)
            printf "Station number %d with a name|http://127.0.0.1:8000/%d.mp3|http://127.0.0.1:8000/%d/\n", i, i, i
    }' | bench_station_list "$2"
}
