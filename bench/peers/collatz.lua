-- collatz: the Collatz step counts of 2 to 31, N = arg[1] times over, where each halving is found
-- by a loop that counts h up while h + h < n; prints the total of the step counts.
local times = tonumber(arg[1])
local r = times
local c = 0
while 0 < r do
    r = r - 1
    local k = 30
    while 0 < k do
        k = k - 1
        local n = k + 2
        local h = 0
        while 1 < n do
            if h + h < n then
                h = h + 1
            else
                c = c + 1
                if h + h == n then
                    n = h
                else
                    n = n + n + n + 1
                end
                h = 0
            end
        end
    end
end
if times > 0 then
    io.write(string.format("%d\n", c))
end
