package main

import (
	"fmt"
	"io"
	"net/http"
	"net/url"
	"strings"
	"time"
)

func main() {
	payload := strings.NewReader("{\"a\":1}")

	req, err := http.NewRequest("POST", "https://api.example.com/users", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("Content-Type", "application/json")

	transport := http.DefaultTransport.(*http.Transport).Clone()
	proxy, err := url.Parse("http://pro%20xy:p%40ss%3Aw@proxy.test:3128")
	if err != nil {
		panic(err)
	}
	transport.Proxy = http.ProxyURL(proxy)
	client := &http.Client{
		Timeout: 30000 * time.Millisecond,
		Transport: transport,
		CheckRedirect: func(req *http.Request, via []*http.Request) error {
			if len(via) > 10 {
				return fmt.Errorf("too many redirects (10)")
			}
			// A redirect that turns the request into a GET drops its body's type, as Molvek does.
			if code, last := req.Response.StatusCode, via[len(via)-1].Method; (code == 303 && last != "HEAD") || ((code == 301 || code == 302) && last == "POST") {
				req.Header.Del("Content-Type")
			}
			// Go adds a Referer naming the last URL; Molvek sends only the request's own.
			if own, ok := via[0].Header["Referer"]; ok {
				req.Header["Referer"] = own
			} else {
				req.Header.Del("Referer")
			}
			return nil
		},
	}
	res, err := client.Do(req)
	if err != nil {
		panic(err)
	}
	defer res.Body.Close()

	body, err := io.ReadAll(res.Body)
	if err != nil {
		panic(err)
	}
	fmt.Println(res.Status)
	fmt.Println(string(body))
}
