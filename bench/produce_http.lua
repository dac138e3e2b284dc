-- wrk script of bench/produce_http.sh: posts "/producetotopic" with one
-- 200-byte JSON value per request, each value unique ("<thread>-<count>"),
-- and counts the answers that were not an empty 200 (a refusal or a failed
-- send). Each thread has one connection, which closes after each answer
-- (keep-alive off), so its answers come in the order of its requests: of
-- `count` requests made, `answered` in a row were answered (wrk may make one
-- first that it does not send, and the last may be open when the run ends).
-- Prints the answers, the failed ones and, per thread,
-- "<thread>:<requests>:<answered>:<failed>". Reads TOPIC, PRODUCERID and
-- TOKEN from the environment.
local threads = {}
local next_id = 1

function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end

local function escape(s)
  return (s:gsub("[^%w%-_%.~]", function(c) return string.format("%%%02X", string.byte(c)) end))
end

function init(args)
  count = 0
  answered = 0
  failed = 0
  prefix = "topic=" .. escape(os.getenv("TOPIC")) .. "&producerid=" .. escape(os.getenv("PRODUCERID")) ..
           "&zentotoken=" .. escape(os.getenv("TOKEN")) .. "&externalprediction="
  headers = {["Content-Type"] = "application/x-www-form-urlencoded", ["Connection"] = "close"}
end

function request()
  count = count + 1
  local head = string.format('{"bench":"%d-%d","sensor":"pump-7","value":', id, count)
  local value = head .. string.rep("1", 200 - #head - 1) .. "}"
  return wrk.format("POST", "/producetotopic", headers, prefix .. escape(value))
end

function response(status, headers, body)
  answered = answered + 1
  if status ~= 200 or #body > 0 then
    failed = failed + 1
  end
end

function done(summary, latency, requests)
  local a, f, asked = 0, 0, {}
  for _, t in ipairs(threads) do
    a = a + t:get("answered")
    f = f + t:get("failed")
    table.insert(asked, string.format("%d:%d:%d:%d", t:get("id"), t:get("count"), t:get("answered"),
                                      t:get("failed")))
  end
  io.write(string.format("answered %d failed %d requested %s\n", a, f, table.concat(asked, ",")))
end
