-- conditions: an odometer of three digits a, b, c (each 9 down to 0), N = arg[1] turns; on every
-- reading n counts one condition taken as a value and k counts the readings for which another
-- holds as a test; prints n - k.
local times = tonumber(arg[1])
local i = times
local n = 0
local k = 0
while 0 < i do
    i = i - 1
    local a = 10
    while 0 < a do
        a = a - 1
        local b = 10
        while 0 < b do
            b = b - 1
            local c = 10
            while 0 < c do
                c = c - 1
                if (a < b and not (b == c)) or (a == c and c < 5) then
                    n = n + 1
                end
                if (b < c and c < a) or not (a < b or 4 < c) then
                    k = k + 1
                end
            end
        end
    end
end
if times > 0 then
    io.write(string.format("%d\n", n - k))
end
