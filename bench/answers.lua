-- wrk script of bench/http_front.sh: counts the answers that are not a 200
-- with exactly the body ANSWER (from the environment) and prints
-- "answers <n> wrong <m>" when the run ends.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expected = os.getenv("ANSWER")
  answered = 0
  wrong = 0
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= 200 or body ~= expected then wrong = wrong + 1 end
end

function done(summary, latency, requests)
  local a, w = 0, 0
  for _, t in ipairs(threads) do
    a = a + t:get("answered")
    w = w + t:get("wrong")
  end
  io.write(string.format("answers %d wrong %d\n", a, w))
end
