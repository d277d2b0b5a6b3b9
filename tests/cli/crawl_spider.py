#!/usr/bin/env python3
"""Scrapy, with its default keep-alive, crawling a site through a proxy; a JSON line a page.

Usage: crawl_spider.py PROXY_URL START_URL
"""
import json
import sys

import scrapy
from scrapy.crawler import CrawlerProcess


class Crawl(scrapy.Spider):
    name = "crawl"

    def __init__(self, proxy, start, **kwargs):
        super().__init__(**kwargs)
        self.proxy = proxy
        self.start = start

    def start_requests(self):
        yield scrapy.Request(self.start, meta={"proxy": self.proxy})

    def parse(self, response):
        print(json.dumps({"url": response.url, "status": response.status,
                          "upstream": response.headers.get("X-Proxy-Upstream", b"").decode()}),
              flush=True)
        for href in response.css("a::attr(href)").getall():
            yield response.follow(href, self.parse, meta={"proxy": self.proxy})


if __name__ == "__main__":
    process = CrawlerProcess(settings={
        "LOG_LEVEL": "ERROR",
        "ROBOTSTXT_OBEY": False,
        "RETRY_ENABLED": False,
        "TELNETCONSOLE_ENABLED": False,
        "REQUEST_FINGERPRINTER_IMPLEMENTATION": "2.7",
    })
    process.crawl(Crawl, proxy=sys.argv[1], start=sys.argv[2])
    process.start()
