package main

import (
	"fmt"
	"io"
	"net/http"
	"strings"
	"time"
)

func main() {
	payload := strings.NewReader("{\"name\":\"Ada\",\"tags\":[\"a\",\"b\"],\"n\":1.5,\"big\":12345678901234,\"ok\":true,\"none\":null,\"empty\":{}}")

	req, err := http.NewRequest("POST", "https://api.example.com/users", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("Content-Type", "application/json; charset=utf-8")
	req.Header.Add("Authorization", "Bearer abc")

	client := &http.Client{
		Timeout: 30000 * time.Millisecond,
		CheckRedirect: func(req *http.Request, via []*http.Request) error {
			if len(via) > 10 {
				return fmt.Errorf("too many redirects (10)")
			}
			// A redirect that turns the request into a GET drops its body's type, as Molvek does.
			if code, last := req.Response.StatusCode, via[len(via)-1].Method; (code == 303 && last != "HEAD") || ((code == 301 || code == 302) && last == "POST") {
				req.Header.Del("Content-Type")
			}
			// Molvek sends these to no other origin: gone once a hop has left the first one.
			last := via[len(via)-1].URL
			crossed := req.URL.Scheme != last.Scheme || req.URL.Host != last.Host
			for i := 1; i < len(via); i++ {
				crossed = crossed || via[i].URL.Scheme != via[i-1].URL.Scheme || via[i].URL.Host != via[i-1].URL.Host
			}
			if crossed {
				req.Header.Del("Authorization")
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
