// Cargo.toml: reqwest = { version = "0.12", features = ["multipart", "stream"] }, tokio = { version = "1", features = ["full"] }

#[tokio::main]
async fn main() -> Result<(), Box<dyn std::error::Error>> {
    let client = reqwest::Client::builder()
        .redirect(reqwest::redirect::Policy::limited(10))
        .timeout(std::time::Duration::from_millis(30000))
        .build()?;

    let response = client
        .request(reqwest::Method::PUT, "https://api.example.com/form")
        .header("Content-Type", "application/x-www-form-urlencoded")
        .form(&[("a b", "c&d"), ("q", "x y*~")])
        .send()
        .await?;

    println!("{}", response.status());
    println!("{}", response.text().await?);
    Ok(())
}
