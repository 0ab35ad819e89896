-- gcd: the greatest common divisor of every pair (y + 1, x + 41) for x, y from 39 down to 0, by
-- repeated subtraction, N = arg[1] times over; prints the sum of all of them.
local n = tonumber(arg[1])
local r = n
local s = 0
local a = 0
local b
while 0 < r do
    r = r - 1
    local x = 40
    while 0 < x do
        x = x - 1
        local y = 40
        while 0 < y do
            y = y - 1
            s = s + a
            a = y + 1
            b = x + 41
            while a ~= b do
                a, b = b, a
                while b < a do
                    a = a - b
                end
            end
        end
    end
end
if n > 0 then
    io.write(string.format("%d\n", s + a))
end
