# Sourced by the benchmark scripts: writes to standard output the plain text
# of a station list with $1 stations, its version line being $2. Lines end
# in CR LF; fields are joined by the list's separator "|\xac|".
bench_plain_list() {
    printf '%s\r\nunread\r\nWERBUNG ENDE\r\nunread\r\n' "$2"
    LC_ALL=C awk -v n="$1" 'BEGIN {
        sep = sprintf("%c%c%c", 124, 172, 124)
        for (i = 0; i < n; i++)
            printf "Station number %d%shttp://radio%d.example/stream%shttp://radio%d.example/\r\n", i, sep, i, sep, i
    }'
    printf 'SENDER ENDE\r\n'
}
