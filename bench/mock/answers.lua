-- Counts the answers that are not a 200 with the expected body (the first argument after --),
-- over every thread of wrk, and prints "answers N wrong M" at the end.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  want = args[1]
  good = 0
  bad = 0
end

function response(status, headers, body)
  if status == 200 and body == want then
    good = good + 1
  else
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local g, b = 0, 0
  for _, t in ipairs(threads) do
    g = g + t:get("good")
    b = b + t:get("bad")
  end
  io.write(string.format("answers %d wrong %d\n", g + b, b))
end
