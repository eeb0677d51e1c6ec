// Lists the websites named in config.json, which Lanternfold rewrites
// whenever the websites or their ports change.
(function () {
  "use strict";

  var statusLine = document.getElementById("status");
  var list = document.getElementById("websites");
  var version = document.getElementById("version");

  function showStatus(text) {
    statusLine.textContent = text;
    statusLine.hidden = false;
    list.hidden = true;
  }

  // Only web addresses become links.
  function isWebURL(text) {
    try {
      var url = new URL(text);
      return url.protocol === "http:" || url.protocol === "https:";
    } catch (e) {
      return false;
    }
  }

  function showWebsites(config) {
    version.textContent = typeof config.version === "string" ? config.version : "";
    var websites = Array.isArray(config.websites) ? config.websites : [];
    list.textContent = "";
    websites.forEach(function (website) {
      if (!website || typeof website.name !== "string")
        return;
      var item = document.createElement("li");
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = website.name;
      item.appendChild(name);
      if (typeof website.url === "string" && isWebURL(website.url)) {
        var link = document.createElement("a");
        link.href = website.url;
        link.textContent = website.url;
        item.appendChild(link);
        item.addEventListener("click", function (event) {
          if (event.target !== link)
            window.location.href = website.url;
        });
      }
      list.appendChild(item);
    });
    if (list.children.length === 0) {
      showStatus("No websites yet. Add one in Lanternfold and apply your changes.");
      return;
    }
    statusLine.hidden = true;
    list.hidden = false;
  }

  fetch("config.json", { cache: "no-store" })
    .then(function (response) {
      if (!response.ok)
        throw new Error("HTTP " + response.status);
      return response.json();
    })
    .then(showWebsites)
    .catch(function () {
      showStatus("The list of websites could not be read.");
    });
})();
