-- primes: counts the primes from 5 to 299 by trial division, each remainder found by repeated
-- subtraction, N = arg[1] times over; prints the total count.
local n = tonumber(arg[1])
local r = n
local p = 0
while 0 < r do
    r = r - 1
    local m = 300
    while 4 < m do
        m = m - 1
        p = p + 1
        local d = 2
        local f = 4 -- d * d
        local q = m
        while f < m + 1 do
            q = q - d
            if q < 1 then
                if q == 0 then
                    p = p - 1
                    f = m + 1
                else
                    f = f + d + d + 1
                    d = d + 1
                    q = m
                end
            end
        end
    end
end
if n > 0 then
    io.write(string.format("%d\n", p))
end
